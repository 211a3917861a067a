#!/usr/bin/env python3
"""The shipped looks: what tools/make_palettes.py makes is what is committed,
and every look draws a figure that stands out from the black background in
every mode, in colours of its own."""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DATA = os.path.join(ROOT, "data")
TOOL = os.path.join(ROOT, "tools", "make_palettes.py")
MAPS = ("clouds.map", "default.map", "colshift.map")
# The entries each mode draws in: the clouds mode one per ring slot, the
# default mode one per echo, the colour-shift mode all it rotates.
DRAWN = {"clouds.map": range(1, 256), "default.map": (40, 43, 53, 35), "colshift.map": range(1, 256)}
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def read_map(path):
    with open(path) as f:
        return [tuple(int(v) for v in line.split()) for line in f]


def on_screen(v):
    six = v >> 2
    return (six << 2) | (six >> 4)


def luminance(rgb):
    def lin(v):
        c = on_screen(v) / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def distance(a, b):
    return sum((x - y) ** 2 for x, y in zip(a, b)) ** 0.5


def biggest_step(rows, wrap):
    entries = rows[1:] + (rows[1:2] if wrap else [])
    return max(max(abs(x - y) for x, y in zip(a, b)) for a, b in zip(entries, entries[1:]))


done = subprocess.run([sys.executable, TOOL, "--check"], capture_output=True, text=True)
check(done.returncode == 0, f"regenerating the looks gives other files: {done.stderr.strip()}")

looks_dir = os.path.join(DATA, "looks")
names = sorted(os.listdir(looks_dir))
check(len(names) >= 16 and "classic" not in names, f"the shipped looks: {names}")
looks = {"classic": {m: read_map(os.path.join(DATA, m)) for m in MAPS}}
for name in names:
    looks[name] = {m: read_map(os.path.join(looks_dir, name, m)) for m in MAPS}

for name, maps in looks.items():
    for m, rows in maps.items():
        check(len(rows) == 256 and all(len(r) == 3 and all(0 <= v <= 255 for v in r) for r in rows),
              f"{name}/{m}: not 256 lines of three numbers 0..255")
        check(rows[0] == (0, 0, 0), f"{name}/{m}: entry 0, the background, is {rows[0]}")
    if name == "classic":
        continue  # today's palettes, whatever they are
    for m, entries in DRAWN.items():
        darkest = min(entries, key=lambda i: luminance(maps[m][i]))
        contrast = (luminance(maps[m][darkest]) + 0.05) / 0.05
        check(contrast >= 3.0, f"{name}/{m}: entry {darkest} {maps[m][darkest]} has a contrast of "
                               f"{contrast:.2f}:1 on black, under 3:1")
    echoes = [maps["default.map"][i] for i in DRAWN["default.map"]]
    closest = min(distance(a, b) for i, a in enumerate(echoes) for b in echoes[i + 1:])
    check(closest >= 30, f"{name}/default.map: two echo colours are nearly the same ({echoes})")
    # The colour-shift map turns round: from entry 255 on to entry 1 is no
    # bigger a step than any other.
    check(biggest_step(maps["colshift.map"], wrap=True) <= 16,
          f"{name}/colshift.map: a step of {biggest_step(maps['colshift.map'], True)} in the cycle")
    for other, other_maps in looks.items():
        if other < name or other == "classic":
            for m in MAPS:
                check(maps[m] != other_maps[m], f"{name}/{m} is the same as {other}'s")

# A look of one's own from its colours; a colour that is none is refused.
with tempfile.TemporaryDirectory() as scratch:
    mine = os.path.join(scratch, "mine")
    done = subprocess.run([sys.executable, TOOL, "--make", mine, "#102030", "#ff8000", "--loop"],
                          capture_output=True, text=True)
    check(done.returncode == 0 and sorted(os.listdir(mine)) == sorted(MAPS), f"--make: {done.stderr.strip()}")
    if done.returncode == 0:
        rows = read_map(os.path.join(mine, "clouds.map"))
        check(rows[0] == (0, 0, 0) and min(luminance(r) for r in rows[1:]) >= 0.1,
              "--make: the dark colour is not lifted off the background")
    for colours in (["#12345"], ["orange"], []):
        done = subprocess.run([sys.executable, TOOL, "--make", os.path.join(scratch, "bad"), *colours],
                              capture_output=True, text=True)
        check(done.returncode == 2 and not os.path.exists(os.path.join(scratch, "bad")) and
              "Traceback" not in done.stderr, f"--make {colours}: exit {done.returncode} {done.stderr.strip()}")

print(f"looks: {len(failures)} failed" if failures else "looks: every look as expected")
sys.exit(1 if failures else 0)
