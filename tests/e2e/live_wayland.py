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
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_window as lw  # noqa: E402

lw.need_tools("Xvfb", "weston", "xdotool", "xdpyinfo", "xwininfo", "import", "convert")
binary = os.path.realpath(sys.argv[1])
run = lw.WindowRun("live_wayland")
# Larger than weston's output, so that weston's X window is all there is to look at.
os.environ["DISPLAY"] = run.start_xvfb("1024x768x24")
env, outputs = run.start_weston("--shell=kiosk-shell.so", "--width=800", "--height=600")
output = outputs["screen0"]

feeder = lw.Feeder(run, "input.wav")
program = run.start([binary, "--video-driver", "wayland", "--input", "input.wav", "--no-osd", "--stats"], env=env,
                    log="err.txt")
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

run.end_with_escape(program, lambda: key("Escape"))
stats = open("err.txt").read().strip().splitlines()[-1]
print("stats:", stats)
if '"present_path":"software"' not in stats:
    run.failures.append("the window did not take the window-surface path: " + stats)
run.finish()
