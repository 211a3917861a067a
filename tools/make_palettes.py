#!/usr/bin/env python3
"""Writes the program's palettes: the classic look, data/clouds.map,
data/default.map and data/colshift.map, and every other shipped look into
data/looks/NAME/ (the same three maps). A map is 256 lines of "R G B", 8-bit
values (the loader keeps the top six bits of each). Entry 0 is black in all of
them: it is the background and the colour of erased points.

A look other than classic is made from a short description: a few colours,
darkest first as a rule, from which each mode's map is drawn for what that
mode does with its palette:

- clouds.map: the trail is coloured by ring slot, entries 1..255 in order, so
  the map is a gradient through the colours;
- default.map: the mode draws in four entries only, one for each echo of the
  sound's angle (40: now, 43: two steps ago, 53: five, 35: eight); the rest is
  a dim ramp that never shows;
- colshift.map: entries 1..255 rotate under the trail, so the map is a smooth
  cycle (entry 255 runs on into entry 1 without a seam), either through the
  colours and back (bounce) or round them (loop).

Every entry a mode draws is lifted until it stands out from the black
background (contrast at least MIN_CONTRAST to 1, as the screen shows it).

Run from anywhere:
  python3 tools/make_palettes.py [OUTPUT_DIR]       every look, into OUTPUT_DIR (default data/)
  python3 tools/make_palettes.py --check            the committed maps are what this script makes
  python3 tools/make_palettes.py --make DIR COLOUR... [--loop]
                                                    a look of your own from its colours (#rrggbb)
"""
import colorsys
import filecmp
import os
import sys
import tempfile

ENTRIES = 256
MAP_NAMES = ("clouds.map", "default.map", "colshift.map")

# The default mode's entries, newest echo first (the mode's code in modes/).
ECHO_ENTRIES = (40, 43, 53, 35)

# Against black (relative luminance 0) the contrast ratio is (L + 0.05) / 0.05,
# so 3:1 asks for a luminance of at least 0.1 in every drawn entry.
MIN_CONTRAST = 3.0
MIN_LUMINANCE = MIN_CONTRAST * 0.05 - 0.05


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


# The classic look: the program's palettes as they have always been.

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


# The shipped looks: name, colours, and how the colour-shift cycle runs.
# "bounce" goes through the colours and back (for ramps from dark to light),
# "loop" round them (for colours that follow each other like hues).
LOOKS = {
    "ember": ("8a1c00 d83a00 ff7a10 ffb840 ffe9a0", "bounce"),
    "ocean": ("0b4f8a 1779c4 20b0d8 6fe0e8 d8fbff", "bounce"),
    "aurora": ("1a9e5c 30e0a0 60f0e0 80a0ff b070ff", "bounce"),
    "mono": ("707070 a0a0a0 d0d0d0 ffffff", "bounce"),
    "neon": ("ff2bd6 8a2bff 2bd9ff 2bff88 f5ff2b", "loop"),
    "pastel": ("ffb3c7 ffd6a5 fdffb6 caffbf 9bf6ff a0c4ff bdb2ff", "loop"),
    "sunset": ("7b2ff7 c53acb ff4f7b ff8a3d ffc94a", "bounce"),
    "forest": ("2e7d32 4caf50 8bc34a cddc39 f0f4c3", "bounce"),
    "ice": ("4a78c8 7aa8e8 a8d4f8 d8f0ff ffffff", "bounce"),
    "lava": ("a00000 e02000 ff6000 ffa000 ffe060", "bounce"),
    "citrus": ("ff8c00 ffb700 ffe000 c8f000 80e020", "bounce"),
    "dusk": ("4b3f9e 7a5cc8 b084e0 e0a8d8 ffd0c0", "bounce"),
    "amber": ("a05a00 d08000 f0a820 ffd060 fff0b0", "bounce"),
    "mint": ("1fa67a 3ccf91 7fe6b5 bff5dc f0fff8", "bounce"),
    "rainbow": ("ff3030 ff9a00 ffe800 30d030 30a0ff a060ff", "loop"),
    "plasma": ("6a00a8 b12a90 e16462 fca636 f0f921", "bounce"),
    "rose": ("b0305a e05080 ff88a8 ffc0d0 fff0f4", "bounce"),
    "copper": ("8a4b2a b8734a d89a6a f0c090 ffe8d0", "bounce"),
    "retro": ("791e94 f6019d ff3864 ff6c11 2de2e6", "loop"),
}


def parse_colour(text):
    text = text.strip().lstrip("#")
    if len(text) != 6 or any(c not in "0123456789abcdefABCDEF" for c in text):
        raise ValueError(f"{text!r} is not a colour (#rrggbb)")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def shown(value):
    """An 8-bit map value as the screen shows it: the DAC keeps the top six
    bits, and a 6-bit level v is shown as (v << 2) | (v >> 4)."""
    v = clamp8(value) >> 2
    return (v << 2) | (v >> 4)


def linear(channel8):
    c = channel8 / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def luminance(rgb):
    """Relative luminance of a map entry as the screen shows it."""
    r, g, b = (linear(shown(c)) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast_on_black(rgb):
    return (luminance(rgb) + 0.05) / 0.05


def lifted(rgb):
    """The colour, brightened just enough to reach MIN_LUMINANCE: scaled up
    first (the hue kept), then mixed towards white once a channel is full."""
    rgb = tuple(clamp8(c) for c in rgb)
    if luminance(rgb) >= MIN_LUMINANCE:
        return rgb
    full = 255.0 / max(max(rgb), 1)

    def brightened(x):  # x in 0..2, brighter as it grows
        scale = 1.0 + min(x, 1.0) * (full - 1.0)
        white = max(0.0, x - 1.0)
        return tuple(clamp8(c * scale + (255 - c * scale) * white) for c in rgb)

    low, high = 0.0, 2.0
    for _ in range(40):
        middle = (low + high) / 2
        if luminance(brightened(middle)) >= MIN_LUMINANCE:
            high = middle
        else:
            low = middle
    return brightened(high)


def even_stops(colours):
    last = len(colours) - 1
    return [(i / last if last else 0.0, c) for i, c in enumerate(colours)]


def trail_map(colours):
    stops = even_stops(colours)
    rows = [(0, 0, 0)]
    for i in range(1, ENTRIES):
        rows.append(lifted(gradient(stops, (i - 1) / (ENTRIES - 2))))
    return rows


def echo_map(colours):
    stops = even_stops(colours)
    # Newest echo in the last (as a rule the brightest) colour, the oldest in
    # the first; the entries that are never drawn are the trail, dimmed.
    dim = trail_map(colours)
    rows = [tuple(clamp8(c * 0.25) for c in row) for row in dim]
    for k, entry in enumerate(ECHO_ENTRIES):
        rows[entry] = lifted(gradient(stops, 1.0 - k / (len(ECHO_ENTRIES) - 1)))
    return rows


def cycle_map(colours, kind):
    # Entries 1..255 at equal steps round a closed path, so entry 255 is one
    # step before entry 1 and the rotation shows no seam.
    path = colours + colours[-2::-1] if kind == "bounce" and len(colours) > 1 else colours + colours[:1]
    stops = even_stops(path)
    rows = [(0, 0, 0)]
    for i in range(1, ENTRIES):
        rows.append(lifted(gradient(stops, (i - 1) / (ENTRIES - 1))))
    return rows


def look_maps(colour_text, kind):
    colours = [parse_colour(c) for c in colour_text.split()]
    if not colours:
        raise ValueError("a look needs at least one colour")
    return {"clouds.map": trail_map(colours), "default.map": echo_map(colours),
            "colshift.map": cycle_map(colours, kind)}


def classic_maps():
    return {"clouds.map": clouds(), "default.map": default(), "colshift.map": colshift()}


def write_map(path, rows):
    assert len(rows) == ENTRIES
    with open(path, "w", newline="\n") as out:
        for r, g, b in rows:
            out.write(f"{clamp8(r)} {clamp8(g)} {clamp8(b)}\n")


def write_look(folder, maps):
    os.makedirs(folder, exist_ok=True)
    for name in MAP_NAMES:
        write_map(os.path.join(folder, name), maps[name])


def write_all(out_dir):
    write_look(out_dir, classic_maps())
    for name, (colour_text, kind) in LOOKS.items():
        write_look(os.path.join(out_dir, "looks", name), look_maps(colour_text, kind))


def check(data_dir):
    """Regenerates every look into a scratch folder and compares it with the
    committed files; returns the differences."""
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        write_all(scratch)
        folders = [("", "")] + [(os.path.join("looks", n), n) for n in LOOKS]
        for sub, _ in folders:
            for name in MAP_NAMES:
                made = os.path.join(scratch, sub, name)
                committed = os.path.join(data_dir, sub, name)
                if not os.path.isfile(committed) or not filecmp.cmp(made, committed, shallow=False):
                    problems.append(f"{committed} is not what tools/make_palettes.py makes")
        shipped = os.path.join(data_dir, "looks")
        extra = sorted(set(os.listdir(shipped)) - set(LOOKS)) if os.path.isdir(shipped) else []
        problems += [f"{os.path.join(shipped, n)} is not a look tools/make_palettes.py makes" for n in extra]
    return problems


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    data_dir = os.path.join(here, "..", "data")
    if argv[:1] == ["--check"]:
        problems = check(data_dir)
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0
    if argv[:1] == ["--make"]:
        args = [a for a in argv[1:] if a != "--loop"]
        if len(args) < 2:
            print(__doc__, file=sys.stderr)
            return 2
        try:
            maps = look_maps(" ".join(args[1:]), "loop" if "--loop" in argv else "bounce")
        except ValueError as e:
            print(f"make_palettes.py: {e}", file=sys.stderr)
            return 2
        write_look(args[0], maps)
        return 0
    if argv and argv[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    write_all(argv[0] if argv else data_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
