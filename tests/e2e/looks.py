"""Looks, headless: classic draws today's pictures; every other look draws the
same figure in colours of its own that stand out from the black; a name that
is no look exits 2 with the list; user looks, and a look missing a map."""
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
check = kpng.check
DATA = kpng.data_dir()
MAPS = {"a": "clouds.map", "c": "default.map", "b": "colshift.map"}


def run(*args, config, cwd):
    # The remembered look's state folder is the test's own: an empty one unless a case fills it.
    env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_STATE_HOME=os.path.join(cwd, "state"))
    return subprocess.run([BINARY, *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=120)


def luminance(rgb):
    def lin(v):
        c = v / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def is_rotation(entries, of):
    return len(entries) == len(of) and any(entries == of[k:] + of[:k] for k in range(len(of)))


with tempfile.TemporaryDirectory() as tmp:
    config = os.path.join(tmp, "config")
    os.makedirs(os.path.join(config, "kaleidoscope"))
    tone = os.path.join(tmp, "tone.wav")
    kpng.write_wav(tone, [int(128 + 110 * math.sin(i * 0.021) * math.sin(i * 0.0007)) for i in range(36000)])

    def picture(mode, *options, name="shot"):
        png = os.path.join(tmp, f"{name}-{mode}.png")
        r = run("--headless", "--input", tone, "--keys", f"0={mode}", "--dump-frame", png, *options,
                config=config, cwd=tmp)
        check(r.returncode == 0, f"{options} in mode {mode}: exit {r.returncode} {r.stderr}")
        return kpng.read_indexed_png(png) if r.returncode == 0 else (0, 0, [], b""), r.stderr

    # The list: classic first and marked, every shipped look once.
    r = run("--list-looks", config=config, cwd=tmp)
    lines = r.stdout.splitlines()
    shipped = sorted(os.listdir(os.path.join(DATA, "looks")))
    check(r.returncode == 0 and lines == ["* classic (current)"] + ["  " + n for n in shipped],
          f"--list-looks: exit {r.returncode}, {lines}")
    r = run("--look", "ember", "--list-looks", config=config, cwd=tmp)
    check("* ember (current)" in r.stdout.splitlines() and "  classic" in r.stdout.splitlines(),
          f"--look ember --list-looks: {r.stdout}")

    # The list marks the look the window would start in, the one its keys
    # last chose; a listing never writes the file, damaged or not, nor
    # makes one.
    r = run("--list-looks", config=config, cwd=tmp)
    check(not os.path.exists(os.path.join(tmp, "state")), "--list-looks made the state folder")
    state = os.path.join(tmp, "state", "kaleidoscope", "look")
    os.makedirs(os.path.dirname(state))
    for text, current, warned in (("look = ember\n", "ember", False), ("colour = red\n", "classic", True),
                                  ("look = no-such-look\n", "classic", True)):
        with open(state, "w") as f:
            f.write(text)
        r = run("--list-looks", config=config, cwd=tmp)
        with open(state) as f:
            kept = f.read()
        check(kept == text, f"--list-looks wrote the state file {text!r}: now {kept!r}")
        check(f"* {current} (current)" in r.stdout.splitlines(), f"--list-looks with {text!r}: {r.stdout}")
        check(("passed over" in r.stderr and "written again" not in r.stderr) == warned and r.returncode == 0,
              f"--list-looks with {text!r}: exit {r.returncode}, {r.stderr!r}")
    os.remove(state)

    # classic, named or not, is today's picture, byte for byte.
    today = {}
    for mode in MAPS:
        (w, h, palette, pixels), _ = picture(mode, name="today")
        today[mode] = (palette, pixels)
        with open(os.path.join(tmp, f"today-{mode}.png"), "rb") as f:
            before = f.read()
        picture(mode, "--look", "classic", name="classic")
        with open(os.path.join(tmp, f"classic-{mode}.png"), "rb") as f:
            check(f.read() == before, f"--look classic in mode {mode} is not today's picture")
        check(any(pixels), f"mode {mode}: nothing drawn, so nothing is shown about the looks")

    # Every shipped look: the same figure, in the look's own palette, every
    # drawn colour plainly visible on black.
    for look in shipped:
        for mode, map_name in MAPS.items():
            (w, h, palette, pixels), warnings = picture(mode, "--look", look, name=look)
            check(warnings == "", f"{look}, mode {mode}: warnings {warnings!r}")
            check(pixels == today[mode][1], f"{look}, mode {mode}: the figure is not classic's")
            shipped_map = kpng.map_palette(os.path.join(DATA, "looks", look, map_name))
            if mode == "b":
                # The colour shift turns entries 1..255 round; entry 0 stays black.
                check(palette[0] == (0, 0, 0) and is_rotation(palette[1:], shipped_map[1:]),
                      f"{look}, mode b: the palette is not a turn of the look's colshift.map")
            else:
                check(palette == shipped_map, f"{look}, mode {mode}: the palette is not the look's {map_name}")
            check(palette != today[mode][0], f"{look}, mode {mode}: the palette is classic's")
            drawn = {palette[v] for v in set(pixels) if v}
            darkest = min(drawn, key=luminance) if drawn else None
            check(darkest is not None and luminance(darkest) >= 0.1,
                  f"{look}, mode {mode}: a drawn colour {darkest} is too dark to see on black")

    # A name that is no look, or cannot be one: exit 2, and for a name of the
    # right form the list of looks.
    r = run("--headless", "--input", tone, "--look", "nonsense", config=config, cwd=tmp)
    check(r.returncode == 2 and "no look called \"nonsense\"" in r.stderr and
          all(f"  {n}\n" in r.stderr for n in shipped) and r.stdout == "",
          f"--look nonsense: exit {r.returncode}, {r.stderr!r}")
    for name in ("../looks/ember", "/etc", ".hidden", ""):
        r = run("--headless", "--input", tone, f"--look={name}", config=config, cwd=tmp)
        check(r.returncode == 2 and "--look" in r.stderr, f"--look={name!r}: exit {r.returncode}, {r.stderr!r}")

    # A look of the user's, with only one map: the other modes are classic's,
    # each with a warning; found by name, listed, chosen by the setting too.
    mine = os.path.join(config, "kaleidoscope", "looks", "mine")
    os.makedirs(mine)
    with open(os.path.join(mine, "clouds.map"), "w") as f:
        f.write("0 0 0\n" + "255 0 0\n" * 255)
    r = run("--list-looks", config=config, cwd=tmp)
    check("  mine" in r.stdout.splitlines(), f"a user look is not listed: {r.stdout}")
    (_, _, palette, _), warnings = picture("a", "--look", "mine", name="mine")
    check(palette == [(0, 0, 0)] + [(255, 0, 0)] * 255, "the user look's clouds.map is not used")
    # The maps are read at start-up, each missing one said once.
    said = [line for line in warnings.splitlines() if "the look mine has no" in line]
    check(len(said) == 2 and "default.map" in said[0] and "colshift.map" in said[1] and
          all("classic look's" in line for line in said), f"a look without two maps: {warnings!r}")
    (_, _, palette, pixels), warnings = picture("c", "--look", "mine", name="mine")
    check((palette, pixels) == today["c"], "a look without default.map: not classic's default palette")
    with open(os.path.join(config, "kaleidoscope", "kaleidoscope.conf"), "w") as f:
        f.write("look = mine\n")
    (_, _, palette, _), _ = picture("a", name="setting")
    check(palette[1] == (255, 0, 0), "the setting look = mine is not used")
    (_, _, palette, _), _ = picture("a", "--look", "classic", name="over")
    check(palette == today["a"][0], "--look classic does not win over the setting")
    with open(os.path.join(config, "kaleidoscope", "kaleidoscope.conf"), "w") as f:
        f.write("look = ../mine\n")
    r = run("--headless", "--input", tone, config=config, cwd=tmp)
    check(r.returncode == 2 and "kaleidoscope.conf:1:" in r.stderr and "--look" in r.stderr,
          f"the setting look = ../mine: exit {r.returncode}, {r.stderr!r}")
    os.remove(os.path.join(config, "kaleidoscope", "kaleidoscope.conf"))

    # A user look of a shipped look's name comes first; its missing maps are
    # the shipped look's.
    own_ember = os.path.join(config, "kaleidoscope", "looks", "ember")
    os.makedirs(own_ember)
    with open(os.path.join(own_ember, "default.map"), "w") as f:
        f.write("0 0 0\n" + "0 0 255\n" * 255)
    (_, _, palette, _), warnings = picture("c", "--look", "ember", name="own-ember")
    check(palette[40] == (0, 0, 255) and warnings == "", f"the user's ember/default.map: {warnings!r}")
    (_, _, palette, _), _ = picture("a", "--look", "ember", name="own-ember")
    check(palette == kpng.map_palette(os.path.join(DATA, "looks", "ember", "clouds.map")),
          "the shipped ember's clouds.map is not used beside the user's default.map")

kpng.finish("looks")
