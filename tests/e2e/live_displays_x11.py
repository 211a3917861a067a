"""Choosing the display on X11 with two monitors: Xorg's dummy driver with two
RandR outputs of 640 x 400 side by side. --list-displays
names both; --fullscreen --display 2 shows the picture on the second output,
centred between black bars as the F12 screenshot scaled, and leaves the
first showing the desktop's own colour; a window moved onto the second
output goes full screen there on F11. Both with no window manager and under
openbox, where it is installed.

The sound comes through a FIFO that is fed for a while and then held open, so
that the frame stands still while it is compared. Skips (77) without Xorg's
dummy driver, xrandr, xsetroot, xprop, xdotool, xdpyinfo or ImageMagick.

Usage: live_displays_x11.py KALEIDOSCOPE
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_window as lw  # noqa: E402

lw.need_tools("xrandr", "xsetroot", "xprop", "xdotool", "xdpyinfo", "import", "convert")

binary = os.path.realpath(sys.argv[1])
run = lw.WindowRun("live_displays_x11")
os.environ["DISPLAY"] = run.start_xorg_dummy(640, 400, 2)
os.environ.pop("WAYLAND_DISPLAY", None)
env = dict(os.environ, SDL_AUDIODRIVER="dummy")
env.pop("SDL_VIDEODRIVER", None)
FIRST = (0, 0, 640, 400)
SECOND = (640, 0, 640, 400)
# The desktop's colour: whatever is not the program's shows it.
DESKTOP = bytes((32, 64, 96))
subprocess.run(["xsetroot", "-solid", "#" + DESKTOP.hex()], check=True)

listed = subprocess.run([binary, "--video-driver", "x11", "--list-displays"], env=env, capture_output=True, text=True,
                        timeout=30)
if listed.returncode != 0 or listed.stdout != "1: 640x400 at 0,0 (DUMMY0)\n2: 640x400 at 640,0 (DUMMY1)\n":
    run.failures.append(f"--list-displays: status {listed.returncode}, {listed.stdout!r}, {listed.stderr!r}")


def session(what, args, before_f11=None):
    """The program with `args` on a fresh FIFO; `before_f11`, when given,
    places its window and F11 makes it full screen. The second output holds
    the picture, the first the desktop; Esc ends it."""
    fifo = what + ".wav"
    feeder = lw.Feeder(run, fifo)
    program = run.start([binary, "--video-driver", "x11", "--input", fifo, "--no-osd", *args], env=env,
                        log="err.txt")

    def look(name, area=SECOND):
        if program.poll() is not None:
            run.die(f"{what}: the program ended with status {program.returncode}")
        return run.look("root", name, area)

    feeder.play(1.0)
    window = None
    for _ in range(50):
        found = subprocess.run(["xdotool", "search", "--class", "kaleidoscope"], capture_output=True, text=True)
        if found.stdout.split():
            window = found.stdout.split()[0]
            break
        feeder.play(0.1)
    if window is None:
        run.die(f"{what}: no window appeared")
    run.xdotool("windowfocus", "--sync", window)
    if before_f11 is not None:
        before_f11(window)
        run.xdotool("key", "F11")
    feeder.play(1.0)
    run.check(what, look, lambda: run.xdotool("key", "F12"), feeder, (640, 400))
    w, h, first = look(what + "-first.png", FIRST)
    if first != DESKTOP * (w * h):
        run.failures.append(f"{what}: the first display does not show only the desktop")
    run.end_with_escape(program, lambda: run.xdotool("key", "Escape"))




def sessions(under):
    session("display-2" + under, ["--fullscreen", "--display", "2"])
    # Opened on the first display, moved onto the second by its user.
    session("f11-on-second" + under, [], lambda window: run.xdotool("windowmove", "--sync", window, "700", "20"))


# With no window manager the program places and sizes its window itself;
# under one (openbox) the manager makes it full screen.
sessions("")
if run.start_openbox() is not None:
    sessions("-openbox")
run.finish()
