"""Map files in the current directory that are not what a map file should be.

Binary files and a huge file are regular files, so they are read by the map
rules over the all-zero palette (only their first 256 lines count); what is
not a palette line is warned about, once. Directories, named pipes, devices
and broken links are not map files at all, and neither is a file from which
the rules take no colour (no line, no line of numbers): the program says so,
once, and the palette built into the program is used, exactly as when the
file is missing. No case may crash or hang the start-up.
Usage: bad_map_files.py PATH/TO/kaleidoscope
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lib_kpng import fail, finish, read_indexed_png, write_wav  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
MODE_KEYS = {"clouds.map": "a", "default.map": "c", "colshift.map": None}
def c_scan_int(text, i):
    """One %d of the C library: white space, a sign, digits. (value, next) or None."""
    while i < len(text) and text[i] in " \t\n\v\f\r":
        i += 1
    start = i
    if i < len(text) and text[i] in "+-":
        i += 1
    digits = i
    while i < len(text) and "0" <= text[i] <= "9":
        i += 1
    if i == digits:
        return None
    value = max(-(1 << 63), min((1 << 63) - 1, int(text[start:i])))  # strtol saturates
    value &= 0xFFFFFFFF  # stored in an int
    return (value - (1 << 32) if value >= 1 << 31 else value), i


def expected_palette(data):
    """The map rules over an all-zero palette, as the PNG shows the DAC; None
    when no line gives a colour (the file is passed over)."""
    text = data.split(b"\x1a", 1)[0].replace(b"\r", b"").decode("latin-1")
    entries = [(0, 0, 0)] * 256
    rgb = [0, 0, 0]
    pos = 0
    coloured = False
    for entry in range(256):
        if pos >= len(text):
            break
        end = text.find("\n", pos)
        end = len(text) if end < 0 else end
        take = min(end - pos, 79)
        line = text[pos:pos + take].split("\0", 1)[0]
        pos += take
        if take < 79 and pos == end:
            pos += 1
        i = 0
        for k in range(3):
            got = c_scan_int(line, i)
            if got is None:
                break
            coloured = True
            rgb[k] = ((got[0] & 0xFFFF) ^ 0x8000) - 0x8000  # kept as 16 bits
            i = got[1]
        levels = [((v >> 2) & 0xFF) & 0x3F for v in rgb]  # the DAC keeps 6 bits
        entries[entry] = tuple((v << 2) | (v >> 4) for v in levels)
    return entries if coloured else None


def run_in(directory, map_name, out, warnings=()):
    """Runs one mode with the given current directory; the dumped picture's bytes.

    Standard error must hold one line for each of `warnings`, holding it."""
    key = MODE_KEYS[map_name]
    out = os.path.join(work, out)
    args = [BIN, "--headless", "--input", WAV, "--dump-frame", out]
    if key:
        args += ["--keys", "0.1=" + key]
    try:
        result = subprocess.run(args, cwd=directory, capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        fail(f"{directory} {map_name}: start-up hung")
        return None
    if result.returncode != 0:
        fail(f"{directory} {map_name}: exit {result.returncode}, {result.stderr.strip()}")
        return None
    lines = result.stderr.splitlines()
    if len(lines) != len(warnings) or not all(any(w in line for line in lines) for w in warnings):
        fail(f"{directory} {map_name}: wanted warnings {list(warnings)}, got {result.stderr!r}")
    with open(out, "rb") as f:
        return f.read()


work = tempfile.mkdtemp(prefix="bad-maps-e2e-")
try:
    os.chdir(work)
    WAV = os.path.join(work, "tone.wav")
    write_wav(WAV, [128 + int(100 * ((i * 37) % 200 - 100) / 100) for i in range(19200)])  # 0.4 s

    # The built-in palettes: nothing in the current directory.
    os.mkdir("empty")
    builtin = {name: run_in("empty", name, f"builtin-{name}.png") for name in MODE_KEYS}
    if any(v is None for v in builtin.values()):
        sys.exit(1)

    # Not a map file: the same picture as with no file at all.
    special = {
        "directories": (lambda path: os.mkdir(path), "it is a directory"),
        "named pipes": (lambda path: os.mkfifo(path), "it is a named pipe"),
        "devices": (lambda path: os.symlink("/dev/zero", path), "it is a device"),
        "broken links": (lambda path: os.symlink("no-such-target", path), "it is a broken link"),
    }
    for label, (make, why) in special.items():
        os.mkdir(label)
        # One mode's file at a time: each run warns about that one only.
        for name in MODE_KEYS:
            make(os.path.join(label, name))
            warning = f"./{name} cannot be read ({why}), so the "
            picture = run_in(label, name, f"{label}-{name}.png", [warning])
            os.rmdir(os.path.join(label, name)) if label == "directories" else os.unlink(os.path.join(label, name))
            if picture is not None and picture != builtin[name]:
                fail(f"{label}: {name} did not give the built-in palette")

    # Binary files: read by the rules. The clouds file is plain noise (a
    # Ctrl-Z soon ends it); the default one has no Ctrl-Z and half its bytes
    # are digits, signs and white space, so its lines run on to the 256th
    # and give numbers of every size, NUL bytes among them.
    rng = random.Random(20240601)
    not_ctrl_z = [b for b in range(256) if b != 26]
    numeric = list(b"0123456789    +-\t\r\n")
    os.mkdir("binary")
    binary = {
        "clouds.map": bytes(rng.randrange(256) for _ in range(8192)),
        "default.map": bytes(rng.choice(numeric if rng.random() < 0.5 else not_ctrl_z) for _ in range(65536)),
    }
    for name, data in binary.items():
        with open(os.path.join("binary", name), "wb") as f:
            f.write(data)
    wanted = {n: expected_palette(data) for n, data in binary.items()}
    if wanted["default.map"] is None:
        fail("binary default.map: the fixture gives no colour")
    # The noise, its Ctrl-Z early, has no line that starts with a number.
    warned = [f"./{n}: line " if wanted[n] else f"./{n} has no line of numbers" for n in binary]
    for name, data in binary.items():
        picture = run_in("binary", name, f"binary-{name}.png", warned)
        if picture is None:
            continue
        want = wanted[name]
        if want is None:
            if picture != builtin[name]:
                fail(f"binary {name}: no colour in it, yet not the built-in palette")
            continue
        _, _, palette, _ = read_indexed_png(os.path.join(work, f"binary-{name}.png"))
        for index, (got, expected) in enumerate(zip(palette, want)):
            if got != expected:
                fail(f"binary {name}: entry {index} is {got}, the rules give {expected}")
                break

    # Files that give no colour: the built-in palette, not a black one. A file
    # with one line of numbers among nonsense is read by the rules.
    no_colour = {
        "an empty file": (b"", "has no line"),
        "a Ctrl-Z first": (b"\x1a0 0 255\n", "has no line"),
        "empty lines": (b"\n\r\n\n", "has no line of numbers"),
        "lines of words": (b"red\ngreen\nblue\n" * 100, 'has no line of numbers (line 1 is "red")'),
        "a number after the 256th line": (b"x\n" * 256 + b"255 0 0\n", "has no line of numbers"),
    }
    os.mkdir("no-colour")
    for label, (data, why) in no_colour.items():
        for name in MODE_KEYS:
            with open(os.path.join("no-colour", name), "wb") as f:
                f.write(data)
        for name in MODE_KEYS:
            picture = run_in("no-colour", name, f"no-colour-{name}.png", [f"./{n} {why}" for n in MODE_KEYS])
            if picture is not None and picture != builtin[name]:
                fail(f"{label}: {name} did not give the built-in palette")
    partly = b"oops\n" + b"".join(b"%d 0 0\n" % (i if i != 7 else 999) for i in range(1, 256))
    for name in MODE_KEYS:
        with open(os.path.join("no-colour", name), "wb") as f:
            f.write(partly)
    picture = run_in("no-colour", "clouds.map", "partly.png", [f'./{n}: line 1 "oops" is not' for n in MODE_KEYS])
    if picture is not None:
        _, _, palette, _ = read_indexed_png(os.path.join(work, "partly.png"))
        if palette != expected_palette(partly):
            fail("a partly bad file is not read by the rules")

    # A huge text file: its first 256 lines make the palette, and the loader
    # stops there (the time is shown, not judged).
    os.mkdir("huge")
    with open(os.path.join("huge", "clouds.map"), "wb") as f:
        line = b"10 20 30\n"
        block = line * (1 << 16)
        for _ in range(-(-(100 << 20) // len(block))):
            f.write(block)
    os.symlink("clouds.map", os.path.join("huge", "default.map"))
    for name in ("clouds.map", "default.map"):
        started = time.monotonic()
        picture = run_in("huge", name, f"huge-{name}.png")
        elapsed = time.monotonic() - started
        if picture is None:
            continue
        size = os.path.getsize(os.path.join("huge", "clouds.map"))
        print(f"huge {name} ({size >> 20} MB): run took {elapsed:.3f} s")
        _, _, palette, _ = read_indexed_png(os.path.join(work, f"huge-{name}.png"))
        if palette != [(8, 20, 28)] * 256:
            fail(f"huge {name}: the palette is not 256 entries of 10 20 30")
finally:
    os.chdir("/")
    shutil.rmtree(work, ignore_errors=True)

finish("bad_map_files")
