#!/usr/bin/env python3
"""Writes the program's palettes, data/clouds.map, data/default.map and
data/colshift.map: 256 lines of "R G B", 8-bit values (the loader keeps the top
six bits of each). Entry 0 is black in all three: it is the background and the
colour of erased points.

Run from anywhere: python3 tools/make_palettes.py [OUTPUT_DIR]
"""
import colorsys
import os
import sys

ENTRIES = 256


def clamp8(x):
    return max(0, min(255, int(round(x))))


def smoothstep(t):
    return t * t * (3.0 - 2.0 * t)


def gradient(stops, t):
    """Colour at t in 0..1 along (position, (r, g, b)) stops, eased between them."""
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            u = smoothstep((t - p0) / (p1 - p0)) if p1 > p0 else 0.0
            return tuple(a + (b - a) * u for a, b in zip(c0, c1))
    return stops[-1][1]


def clouds():
    # Coloured by ring slot: one pass of the ring drifts through the sky.
    stops = [
        (0.00, (18, 24, 110)),    # deep blue
        (0.22, (30, 120, 225)),   # sky blue
        (0.42, (80, 225, 240)),   # cyan
        (0.58, (245, 248, 255)),  # white
        (0.76, (255, 150, 205)),  # pink
        (1.00, (140, 50, 200)),   # violet
    ]
    rows = [(0, 0, 0)]
    for i in range(1, ENTRIES):
        rows.append(gradient(stops, (i - 1) / (ENTRIES - 2)))
    return rows


def default():
    # Only four entries are drawn, one per echo of the angle; the rest is a
    # dim ramp that never shows.
    rows = [(i // 6, i // 6, i // 4) for i in range(ENTRIES)]
    rows[0] = (0, 0, 0)
    rows[40] = (255, 80, 20)    # hot orange: the sound's angle now
    rows[43] = (255, 230, 40)   # bright yellow: two steps ago
    rows[53] = (40, 255, 170)   # cyan green: five steps ago
    rows[35] = (235, 40, 225)   # magenta: eight steps ago
    return rows


def colshift():
    # A point is drawn in entry 1 and shows entry 255 just before it is
    # erased: a full turn of hue that dims with age, so old points fade out.
    rows = [(0, 0, 0)]
    for i in range(1, ENTRIES):
        age = (i - 1) / (ENTRIES - 2)
        value = 1.0 - 0.88 * age ** 1.3
        r, g, b = colorsys.hsv_to_rgb(age, 0.85, value)
        rows.append((r * 255, g * 255, b * 255))
    return rows


def write_map(path, rows):
    assert len(rows) == ENTRIES
    with open(path, "w", newline="\n") as out:
        for r, g, b in rows:
            out.write(f"{clamp8(r)} {clamp8(g)} {clamp8(b)}\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data")
    os.makedirs(out_dir, exist_ok=True)
    for name, rows in (("clouds.map", clouds()), ("default.map", default()),
                       ("colshift.map", colshift())):
        write_map(os.path.join(out_dir, name), rows)


if __name__ == "__main__":
    main()
