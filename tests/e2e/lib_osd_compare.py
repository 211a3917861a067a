"""Compares a picture of the window (or the screen) with the program's own
screen, for live_osd.sh. Usage: REF.png WHAT SHOT.png MODE...

  --same              the shot is the reference, pixel for pixel (but for the
                      figure's own pixels, caught between an erase and a draw)
  --indexed           the shot is an indexed PNG of the program's (F12)
  --text-in X0,Y0,X1,Y1
                      the shot differs from the reference in many pixels, all
                      of them inside that rectangle (the display's text)
  --fullscreen        a 1280 x 1024 screen: a figure in 2 x 2 blocks, within
                      the 4:3 picture at the screen's height, four-fold
                      symmetric, reaching over most of the height
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402


def rgb_of_indexed(path):
    w, h, palette, pixels = kpng.read_indexed_png(path)
    return w, h, [palette[v] for v in pixels]


def rgb_of_any(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
    w, h = map(int, size.stdout.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return w, h, [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


ref_path, what, shot_path, *modes = sys.argv[1:]
rw, rh, ref = rgb_of_indexed(ref_path)
w, h, shot = rgb_of_indexed(shot_path) if "--indexed" in modes else rgb_of_any(shot_path)


def die(message):
    sys.exit(f"{what}: {message}")


if "--fullscreen" in modes:
    # The figure moves: it is judged by its shape, not against the reference.
    if (w, h) != (1280, 1024):
        die(f"the screen is {w}x{h}")
    top = (1024 - 2 * rh) // 2
    lit_rows = [y for y in range(h) if any(shot[y * w + x] != (0, 0, 0) for x in range(w))]
    if not lit_rows:
        die("no figure")
    if lit_rows[0] < top or lit_rows[-1] >= top + 2 * rh:
        die(f"something lit outside rows {top}..{top + 2 * rh - 1}: rows {lit_rows[0]}..{lit_rows[-1]}")
    # Each frame pixel is a 2 x 2 block; the frame mirrors column c to 640 - c
    # and row r to 480 - r.
    frame = {}
    for r in range(rh):
        for c in range(rw):
            block = {shot[(top + 2 * r + dy) * w + 2 * c + dx] for dy in (0, 1) for dx in (0, 1)}
            if len(block) != 1:
                die(f"frame pixel {c},{r} is not one 2 x 2 block of the screen")
            frame[(c, r)] = block.pop() != (0, 0, 0)
    lit = [p for p, on in frame.items() if on]
    for c, r in lit:
        for m in ((rw - c, r), (c, rh - r), (rw - c, rh - r)):
            if 0 < m[0] < rw and 0 < m[1] < rh and not frame[m]:
                die(f"not four-fold symmetric: {c},{r} lit, {m[0]},{m[1]} not")
    rows = [r for _, r in lit]
    if max(rows) - min(rows) < rh * 6 // 10:
        die(f"the figure spans frame rows {min(rows)}..{max(rows)} only")
    sys.exit(0)

if (w, h) != (rw, rh):
    die(f"{w}x{h}, not {rw}x{rh}")
# The figure itself may be caught between erasing a point and drawing it
# again: differences there are the program's, anywhere else the display's.
figure = {i for i in range(rw * rh) if ref[i] != (0, 0, 0)}
diff = [(i % w, i // w) for i in range(w * h) if shot[i] != ref[i] and i not in figure]
if "--same" in modes:
    if diff:
        die(f"{len(diff)} pixels differ, the first at {diff[0]}")
    sys.exit(0)
for mode in modes:
    if mode.startswith("--text-in"):
        x0, y0, x1, y1 = map(int, modes[modes.index(mode) + 1].split(","))
        outside = [p for p in diff if not (x0 <= p[0] < x1 and y0 <= p[1] < y1)]
        if len(diff) < 300:
            die(f"only {len(diff)} pixels differ: no text")
        if outside:
            die(f"{len(outside)} pixels differ outside {x0},{y0}-{x1},{y1}, the first at {outside[0]}")
