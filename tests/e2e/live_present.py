"""What the window shows is the frame buffer through the DAC, scaled: in each
mode, after palette turns, after the window is resized larger and smaller,
and after another window covered part of it, a picture of the window equals
the F12 screenshot taken at the same moment, scaled nearest-neighbour into
the 4:3 picture with black bars around it. The frames go through the
window's own shared image (live_present_fallback.py has SDL's surface).

The sound comes through a FIFO that a feeder writes in real time for a
while and then holds open without writing: the program waits for sound and
its frame stands still, so the two looks can be compared pixel for pixel.
Runs under its own Xvfb with --no-osd. Skips (77) without Xvfb, xdotool,
xdpyinfo, xev or ImageMagick.

Usage: live_present.py KALEIDOSCOPE
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_window as lw  # noqa: E402

lw.need_tools("Xvfb", "xdotool", "xdpyinfo", "xev", "import", "convert")

binary = os.path.realpath(sys.argv[1])
run = lw.WindowRun("live_present")
os.environ["DISPLAY"] = run.start_xvfb()
os.environ.pop("WAYLAND_DISPLAY", None)

feeder = lw.Feeder(run, "input.wav")
program = run.start([binary, "--input", "input.wav", "--no-osd", "--stats"],
                    env=dict(os.environ, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy"), out="out.txt", log="err.txt")

window = run.wait_for_window(program)


def xdotool(*args):
    run.xdotool(*args)


def check(what, expect_size=None):
    run.check(what, lambda name: run.look(window, name), lambda: xdotool("key", "--window", window, "F12"), feeder,
              expect_size)


def key_and_play(key, seconds):
    if key is not None:
        xdotool("key", "--window", window, key)
    feeder.play(seconds)


def resize(w, h):
    # At the screen's corner, where the whole of it fits on the screen.
    xdotool("windowmove", "--sync", window, "0", "0")
    xdotool("windowsize", window, str(w), str(h))
    time.sleep(0.5)


# The start mode, colour shift: its palette turns under the trail.
key_and_play(None, 1.2)
check("colour-shift", (640, 480))
key_and_play("a", 0.6)
check("clouds", (640, 480))
key_and_play("c", 0.6)
check("default", (640, 480))
# Larger, by a factor that is no whole number (columns and rows repeat unevenly), with bars.
resize(780, 520)
check("default-780x520", (780, 520))
key_and_play("b", 1.0)
check("colour-shift-780x520", (780, 520))
# Part of it covered by another window and uncovered again: the frame did
# not change, the covered part is drawn again all the same.
cover = run.start(["xev", "-geometry", "300x200+100+100"])
time.sleep(0.5)
cover.kill()
cover.wait()
check("colour-shift-uncovered", (780, 520))
# Smaller than the frame: rows and columns left out.
resize(500, 300)
key_and_play("a", 0.6)
check("clouds-500x300", (500, 300))
key_and_play("b", 0.8)
check("colour-shift-500x300", (500, 300))

run.end_with_escape(program, lambda: xdotool("key", "--window", window, "Escape"))
stats = open("err.txt").read().strip().splitlines()[-1]
print("stats:", stats)
if '"present_path":"x11-shm"' not in stats:
    run.failures.append("the window did not take the path of its own shared image: " + stats)
run.finish()
