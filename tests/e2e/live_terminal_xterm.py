"""The live machine in a real terminal: xterm as a VT340 (its sixel
graphics) under an Xvfb of the test's own.

- The detection finds sixel; the picture is where it should be: a 4:3
  image centred across the window, above the status line, and it is the F12
  screenshot taken at the same moment scaled as the program scales it (each
  pixel the brightest of the frame's pixels it covers), in the palette's
  colours.
- The status line is drawn on the bottom row.
- After a resize the picture is laid out again for the new size.
- Esc ends the run with status 0 and gives the terminal back: no picture
  left behind, only the cursor.

The sound comes through a FIFO written in real time for a while and then
held open without writing, so that the figure stands still to be compared.
Skips (77) without xterm, Xvfb, xdotool, ImageMagick or python3-numpy.

Usage: live_terminal_xterm.py KALEIDOSCOPE
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_window as lw  # noqa: E402

lw.need_tools("xterm", "Xvfb", "xdotool", "xdpyinfo", "xwininfo", "import", "convert")
sys.path.append("/usr/lib/python3/dist-packages")  # Debian's python3-numpy under another python3
try:
    import numpy as np
except ImportError:
    print("SKIP: python3-numpy is not installed")
    sys.exit(77)

binary = os.path.realpath(sys.argv[1])
run = lw.WindowRun("live_terminal_xterm")
os.environ["DISPLAY"] = run.start_xvfb("1024x768x24")
os.environ.pop("WAYLAND_DISPLAY", None)
BACKGROUND = (0x20, 0x40, 0x60)  # the terminal's, which no picture leaves
CELL_HEIGHT, BORDER = 13, 2  # xterm's cells in its font "fixed" (6 x 13), its border
# Colours pass through sixel's percentages: a level is off by this much at most.
COLOUR_SLACK = 3

feeder = lw.Feeder(run, "input.wav")
program_line = f"{binary} --terminal --input input.wav 2>err.txt"
colours = ["-bg", "#%02x%02x%02x" % BACKGROUND, "-fg", "black"]
terminal = run.start(["xterm", "-ti", "vt340", "-geometry", "100x40+0+0", "-fn", "fixed", *colours, "-title",
                      "kaleido-xterm", "-e", "sh", "-c", f"{program_line}; echo $? > status.txt; sleep 60"],
                     env=dict(os.environ, SDL_AUDIODRIVER="dummy"), log="xterm.txt")

window = run.wait_for_window(terminal, log="xterm.txt", name="^kaleido-xterm$")
# No window manager: the keys go where the focus is.
run.xdotool("windowfocus", "--sync", window)


def look(name):
    w, h, raw = run.look(window, name)
    return np.frombuffer(raw, dtype=np.uint8).reshape(h, w, 3)


def settle(name):
    before = look(name)
    for _ in range(40):
        time.sleep(0.25)
        now = look(name)
        if np.array_equal(now, before):
            return now
        before = now
    run.die(f"{name}: the terminal never stood still")


def off_background(picture):
    return np.any(picture != np.array(BACKGROUND, dtype=np.uint8), axis=2)


def scaled(frame, levels, w, h):
    """The 640 x 480 frame as the program scales it to w x h: each pixel the
    first brightest of those it covers, brightness from the DAC's levels."""
    bright = np.where(levels.sum(axis=1) == 0, 0, 1 + 2 * levels[:, 0] + 5 * levels[:, 1] + levels[:, 2])
    spans = []
    for size, source in ((w, 640), (h, 480)):
        at = np.arange(size)
        first = at * source // size
        last = np.maximum((at + 1) * source // size, first + 1)
        spans.append((first, last))
    (x0, x1), (y0, y1) = spans
    best_bright = np.full((h, w), -1)
    best = np.zeros((h, w), dtype=np.uint8)
    for dy in range(int((y1 - y0).max())):
        for dx in range(int((x1 - x0).max())):
            sy, sx = y0 + dy, x0 + dx
            inside = (sy < y1)[:, None] & (sx < x1)[None, :]
            index = frame[np.minimum(sy, 479)][:, np.minimum(sx, 639)]
            b = np.where(inside, bright[index], -1)
            better = b > best_bright
            best_bright = np.where(better, b, best_bright)
            best = np.where(better, index, best)
    return best


def check_picture(what):
    """The picture against F12's screenshot, once both stand still."""
    picture = settle(what + ".png")
    for _ in range(4):
        if np.count_nonzero(picture.sum(axis=2) > 3 * 64) >= 300:
            break
        feeder.play(1.0)
        picture = settle(what + ".png")
    for attempt in range(4):
        if attempt != 0:
            picture = settle(what + ".png")
        fw, fh, palette, pixels = run.screenshot(lambda: run.xdotool("key", "F12"), what + "-f12.png")
        after = settle(what + "-after.png")
        # F12 names its file on the status line: only the picture must be as before.
        if np.array_equal(after[:-CELL_HEIGHT - BORDER], picture[:-CELL_HEIGHT - BORDER]):
            picture = after
            break
    else:
        run.failures.append(f"{what}: the picture changed each time F12 was taken")
        return None
    height, width = picture.shape[:2]
    # The image: what is not the terminal's background above the status line's cell.
    status_top = height - CELL_HEIGHT - BORDER
    marked = off_background(picture[:status_top])
    rows, columns = np.flatnonzero(marked.any(axis=1)), np.flatnonzero(marked.any(axis=0))
    if rows.size == 0:
        run.failures.append(f"{what}: no picture at all")
        return None
    top, bottom, left, right = rows[0], rows[-1] + 1, columns[0], columns[-1] + 1
    w, h = right - left, bottom - top
    print(f"{what}: window {width}x{height}, picture {w}x{h} at {left},{top}")
    if abs(w * 3 - h * 4) > 4:
        run.failures.append(f"{what}: the picture is {w}x{h}, not 4:3")
    # Centred on whole cells: the margins differ by a cell at most.
    if abs(left - (width - right)) > 6 + BORDER or abs(top - (status_top - bottom)) > CELL_HEIGHT + BORDER:
        run.failures.append(f"{what}: the picture at {left}..{right} x {top}..{bottom} is not centred in "
                            f"{width} x {status_top}")
    levels = np.array([[round(c * 63 / 255) for c in colour] for colour in palette] + [[0, 0, 0]] *
                      (256 - len(palette)))
    frame = np.frombuffer(pixels, dtype=np.uint8).reshape(480, 640)
    wanted = np.array([*palette, *[(0, 0, 0)] * (256 - len(palette))], dtype=np.int16)[scaled(frame, levels, w, h)]
    got = picture[top:bottom, left:right].astype(np.int16)
    wrong = np.any(np.abs(got - wanted) > COLOUR_SLACK, axis=2)
    lit = int(np.count_nonzero(wanted.sum(axis=2)))
    if lit < 200:
        run.failures.append(f"{what}: only {lit} lit pixels: no figure to compare")
    if wrong.any():
        y, x = np.argwhere(wrong)[0]
        run.failures.append(f"{what}: {int(wrong.sum())} of {w * h} pixels differ from the screenshot scaled; "
                            f"the first at {x},{y}: {tuple(got[y, x])}, not {tuple(wanted[y, x])}")
    print(f"{what}: {lit} lit pixels, {int(wrong.sum())} differ")
    # The status line (the screenshot's name now) in the bottom row, dark text on the background.
    if np.count_nonzero(off_background(picture[status_top:])) < 100:
        run.failures.append(f"{what}: nothing on the status line")
    return picture


feeder.play(1.5)
check_picture("100x40")
# Larger: 160 x 50 cells of xterm's 6 x 13.
run.xdotool("windowsize", window, str(160 * 6 + 4), str(50 * 13 + 4))
time.sleep(0.5)
feeder.play(0.6)
check_picture("160x50")

run.xdotool("key", "Escape")
for _ in range(100):
    if os.path.exists("status.txt") and open("status.txt").read().strip():
        break
    time.sleep(0.1)
else:
    run.die("still running 10 s after Esc")
status = open("status.txt").read().strip()
if status != "0":
    run.failures.append(f"exit status {status}")
# The terminal as it was: the main screen, blank, and the cursor back at its corner.
time.sleep(0.5)
given_back = off_background(look("given-back.png"))
marks = np.argwhere(given_back)
if marks.size and (marks[:, 0].max() > 20 or marks[:, 1].max() > 12):
    y, x = marks[np.argmax(marks.sum(axis=1))]
    run.failures.append(f"after Esc, {len(marks)} pixels are not the background, as far as {x},{y}")
if not marks.size:
    run.failures.append("after Esc, no cursor")
run.finish()
