"""Choosing the display. On an X server of one screen (Xvfb), --list-displays
prints it with its size and --display 2 ends with status 2 and the list.
Under weston with two outputs side by side (its X11 back-end with pixman,
each output a window of its own in Xvfb), --fullscreen --display 2 shows the
picture on the second output, centred between black bars as the F12
screenshot scaled, and the first keeps weston's background.

The sound comes through a FIFO that is fed for a while and then held open, so
that the frame stands still while it is compared. Skips (77) without Xvfb,
weston, xdotool, xdpyinfo, xwininfo or ImageMagick.

Usage: live_displays.py KALEIDOSCOPE
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_window as lw  # noqa: E402

lw.need_tools("Xvfb", "weston", "xdotool", "xdpyinfo", "xwininfo", "import", "convert")

binary = os.path.realpath(sys.argv[1])
run = lw.WindowRun("live_displays")
os.environ["DISPLAY"] = run.start_xvfb("1280x400x24")
os.environ.pop("WAYLAND_DISPLAY", None)
plain = dict(os.environ, SDL_AUDIODRIVER="dummy")
plain.pop("SDL_VIDEODRIVER", None)

# X11, one screen.
listed = subprocess.run([binary, "--video-driver", "x11", "--list-displays"], env=plain, capture_output=True,
                        text=True, timeout=30)
if listed.returncode != 0 or listed.stdout != "1: 1280x400 at 0,0 (screen)\n":
    run.failures.append(f"--list-displays on X11: status {listed.returncode}, {listed.stdout!r}, {listed.stderr!r}")
missing = subprocess.run([binary, "--video-driver", "x11", "--display", "2", "--input", "nowhere.wav"], env=plain,
                         capture_output=True, text=True, timeout=30)
if missing.returncode != 2 or missing.stderr != (
        "kaleidoscope: there is no display 2; the displays are:\n1: 1280x400 at 0,0 (screen)\n"):
    run.failures.append(f"--display 2 of one: status {missing.returncode}, {missing.stderr!r}")

# Wayland, two outputs of 640 x 400 side by side.
wayland, outputs = run.start_weston("--width=640", "--height=400", "--output-count=2")
# Side by side on the X screen, as weston lays the outputs out; weston's
# pointer on the first, away from the picture.
run.xdotool("windowmove", "--sync", outputs["screen1"], "640", "0")
run.xdotool("mousemove", "--sync", "100", "100")

listed = subprocess.run([binary, "--video-driver", "wayland", "--list-displays"], env=wayland, capture_output=True,
                        text=True, timeout=30)
lines = listed.stdout.splitlines()
if listed.returncode != 0 or len(lines) != 2 or not lines[0].startswith("1: 640x400 at 0,0 (") or \
        not lines[1].startswith("2: 640x400 at 640,0 ("):
    run.failures.append(f"--list-displays on Wayland: status {listed.returncode}, {listed.stdout!r}")

feeder = lw.Feeder(run, "input.wav")
program = run.start([binary, "--video-driver", "wayland", "--fullscreen", "--display", "2", "--input", "input.wav",
                     "--no-osd"], env=wayland, log="err.txt")
run.xdotool("windowfocus", "--sync", outputs["screen0"])


def look(name):
    if program.poll() is not None:
        run.die(f"the program ended with status {program.returncode}")
    return run.look(outputs["screen1"], name)


feeder.play(1.5)
run.check("second-display", look, lambda: run.xdotool("key", "F12"), feeder, (640, 400))
# The first output keeps weston's own background: no part of the picture.
w, h, first = run.look(outputs["screen0"], "first-display.png")
if lw.lit_pixels(first) < w * h // 2:
    run.failures.append("the first display does not show weston's background")

run.end_with_escape(program, lambda: run.xdotool("key", "Escape"))
run.finish()
