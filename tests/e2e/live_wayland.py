"""The window on Wayland with no GPU: under weston (its X11 back-end with
the pixman renderer, inside its own Xvfb; the kiosk shell gives the window
the whole output), chosen with --video-driver wayland and no X display of
its own, the compositor's picture of the window equals the F12 screenshot
taken at the same moment, scaled into the output, in two modes. Esc ends the
run with status 0 on the window-surface path.

The sound comes through a FIFO that is fed for a while and then held open, so
that the frame stands still while the two are compared. Skips (77) without
Xvfb, weston, xdotool, xdpyinfo or ImageMagick.

Usage: live_wayland.py KALEIDOSCOPE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_window as lw  # noqa: E402

for tool in ("Xvfb", "weston", "xdotool", "xdpyinfo", "import", "convert"):
    if shutil.which(tool) is None:
        print(f"SKIP: {tool} is not installed")
        sys.exit(77)

binary = os.path.realpath(sys.argv[1])
run = lw.WindowRun("live_wayland")
# Larger than weston's output, so that the pointer can be put where weston draws none of it.
os.environ["DISPLAY"] = run.start_xvfb("1024x768x24")

# weston's own runtime folder and socket: nothing of another compositor's.
runtime = tempfile.mkdtemp(prefix="kaleido-wayland-")
run.on_exit(lambda: shutil.rmtree(runtime, ignore_errors=True))
socket = f"kaleido-{os.getpid()}"
weston = run.start(["weston", "--no-config", "--backend=x11-backend.so", "--use-pixman", "--shell=kiosk-shell.so",
                    f"--socket={socket}", "--width=800", "--height=600", "--idle-time=0"],
                   env=dict(os.environ, XDG_RUNTIME_DIR=runtime), log="weston.log")
output = None
for _ in range(100):
    found = subprocess.run(["xdotool", "search", "--classname", "^weston"], capture_output=True,
                           text=True).stdout.split()
    if found and os.path.exists(os.path.join(runtime, socket)):
        output = found[0]
        break
    if weston.poll() is not None:
        break
    time.sleep(0.1)
if output is None:
    print("SKIP: weston did not start under Xvfb:\n" + open("weston.log").read()[-2000:])
    sys.exit(77)


feeder = lw.Feeder(run, "input.wav")
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SDL_VIDEODRIVER")}
env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket, SDL_AUDIODRIVER="dummy")
program = run.start([binary, "--video-driver", "wayland", "--input", "input.wav", "--no-osd", "--stats"], env=env,
                    log="err.txt")
run.program = program
# Keys go to weston's X window, and from weston to the window it shows.
run.xdotool("windowfocus", "--sync", output)


def key(name):
    run.xdotool("key", name)


def look(name):
    if program.poll() is not None:
        run.die(f"the program ended with status {program.returncode}")
    return run.look(output, name)


feeder.play(1.5)
# The pointer over the window, which hides it on a full screen (the kiosk
# shell's own).
run.xdotool("mousemove", "--sync", "400", "300")
run.xdotool("mousemove", "--sync", "410", "310")
run.check("colour-shift", look, lambda: key("F12"), feeder, (800, 600))
key("a")
feeder.play(0.6)
run.check("clouds", look, lambda: key("F12"), feeder, (800, 600))

key("Escape")
try:
    status = program.wait(timeout=10)
except subprocess.TimeoutExpired:
    run.die("still running 10 s after Esc")
if status != 0:
    run.failures.append(f"exit status {status}")
stats = open("err.txt").read().strip().splitlines()[-1]
print("stats:", stats)
if '"present_path":"software"' not in stats:
    run.failures.append("the window did not take the window-surface path: " + stats)
run.finish()
