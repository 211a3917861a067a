"""Looks made from files, headless: an image's main colours draw the figure
(a red and blue picture in reds and blues), an image of one colour gives a
ramp of it, never black; a colour scheme; damaged, cut-short, huge and
foreign files exit 2 with the reason; --save-look keeps the look where
--look finds it. Usage: look_from.py PATH/TO/kaleidoscope"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
check = kpng.check


def write_png(path, width, height, pixel, cut=None, rows=True):
    """An 8-bit RGB PNG; `cut`: only its first bytes; rows=False: a header
    that promises the size without the pixels."""
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height)) if rows else b""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data[:cut] if cut else data)


with tempfile.TemporaryDirectory() as tmp:
    config = os.path.join(tmp, "config")
    env = dict(os.environ, XDG_CONFIG_HOME=config)
    tone = os.path.join(tmp, "tone.wav")
    kpng.write_wav(tone, [int(128 + 110 * math.sin(i * 0.021) * math.sin(i * 0.0007)) for i in range(36000)])

    def run(*args, timeout=120):
        return subprocess.run([BINARY, *args], cwd=tmp, env=env, capture_output=True, text=True, timeout=timeout)

    def drawn(mode, *options):
        """The colours the figure shows in `mode` (a, c or b), as the screen has them."""
        png = os.path.join(tmp, "shot.png")
        r = run("--headless", "--input", tone, "--keys", f"0={mode}", "--dump-frame", png, *options)
        check(r.returncode == 0, f"{options} in mode {mode}: exit {r.returncode} {r.stderr}")
        if r.returncode != 0:
            return set()
        _, _, palette, pixels = kpng.read_indexed_png(png)
        return {palette[i] for i in set(pixels) if i != 0}

    def path(name):
        return os.path.join(tmp, name)

    # Red on the left, blue on the right: each mode draws in reds and blues
    # (and the purples between them), both of them somewhere.
    write_png(path("red-blue.png"), 64, 48, lambda x, y: (230, 20, 10) if x < 32 else (10, 20, 220))
    every = set()
    for mode in "acb":
        colours = drawn(mode, "--look-from", path("red-blue.png"))
        check(colours, f"nothing drawn in mode {mode}")
        every |= colours
        green = [c for c in colours if c[1] > 0.6 * max(c[0], c[2])]
        check(not green, f"mode {mode} draws colours that are not reds or blues: {sorted(green)[:4]}")
    check(any(r > 2 * b for r, _, b in every) and any(b > 2 * r for r, _, b in every),
          f"not both reds and blues: {sorted(every)[:8]}")

    # One colour, or black: a ramp of it, visible in every mode.
    write_png(path("green.png"), 8, 8, lambda x, y: (0, 150, 40))
    write_png(path("black.png"), 8, 8, lambda x, y: (0, 0, 0))
    for name in ("green.png", "black.png"):
        for mode in "acb":
            colours = drawn(mode, "--look-from", path(name))
            check(colours and all(max(c) >= 60 for c in colours), f"{name}, mode {mode}: {sorted(colours)[:4]}")
            if name == "green.png":
                check(all(c[1] >= max(c[0], c[2]) for c in colours), f"{name}, mode {mode}: not greens")

    # A colour scheme: its accents.
    scheme = {"colors": {f"color{n}": c for n, c in enumerate(
        ["#1d1f21", "#cc6666", "#b5bd68", "#f0c674", "#81a2be", "#b294bb", "#8abeb7", "#c5c8c6"])}}
    with open(path("colors.json"), "w") as f:
        f.write(repr(scheme).replace("'", '"'))
    with open(path("Xresources"), "w") as f:
        f.write("! accents\n*color0: #1d1f21\n*color1: #cc6666\n*color4: #81a2be\n")
    for name in ("colors.json", "Xresources"):
        check(drawn("a", "--look-from", path(name)), f"nothing drawn from {name}")

    # What cannot make a look: exit 2 and the reason, at once.
    write_png(path("cut.png"), 64, 64, lambda x, y: (x * 4, y * 4, 0), cut=70)
    write_png(path("huge.png"), 1 << 20, 1 << 20, None, rows=False)
    with open(path("bad.json"), "w") as f:
        f.write('{"colors": {"color1": "#ff0000",')
    with open(path("notes.txt"), "w") as f:
        f.write("nothing of colours here\n")
    refused = {
        "cut.png": "the image is damaged or cut short",
        "huge.png": "the image is too large (1048576 x 1048576",
        "bad.json": "it is not valid JSON (the text ends early",
        "notes.txt": "it is neither an image (PNG, JPEG) nor a colour scheme",
        "missing.png": "No such file or directory",
    }
    for name, reason in refused.items():
        started = time.monotonic()
        r = run("--headless", "--input", tone, "--look-from", path(name), timeout=30)
        check(r.returncode == 2 and reason in r.stderr and "cannot make a look from" in r.stderr,
              f"{name}: exit {r.returncode}, {r.stderr!r}")
        print(f"{name}: refused in {time.monotonic() - started:.3f} s")

    # JPEG, where ffmpeg can make one: its colour; cut short, refused.
    if shutil.which("ffmpeg"):
        jpeg = path("orange.jpg")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0xff8000:s=640x480",
                        "-frames:v", "1", jpeg], check=True, timeout=60)
        colours = drawn("a", "--look-from", jpeg)
        check(colours and all(c[0] >= c[1] >= c[2] for c in colours), f"orange.jpg: {sorted(colours)[:4]}")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=s=640x480",
                        "-frames:v", "1", path("m.jpg")], check=True, timeout=60)
        with open(path("m.jpg"), "rb") as f, open(path("m-cut.jpg"), "wb") as out:
            out.write(f.read()[:os.path.getsize(path("m.jpg")) // 3])
        r = run("--headless", "--input", tone, "--look-from", path("m-cut.jpg"))
        check(r.returncode == 2 and "cut short" in r.stderr, f"m-cut.jpg: exit {r.returncode}, {r.stderr!r}")
    else:
        print("no ffmpeg: the JPEG cases are left out")

    # --save-look: the look kept whole where --look finds it, the same pictures.
    made = drawn("b", "--look-from", path("red-blue.png"), "--save-look", "mine")
    folder = os.path.join(config, "kaleidoscope", "looks", "mine")
    check(sorted(os.listdir(folder)) == ["clouds.map", "colshift.map", "default.map"] if os.path.isdir(folder)
          else False, f"--save-look mine did not write {folder}")
    check(drawn("b", "--look", "mine") == made, "--look mine does not draw what --look-from drew")
    r = run("--list-looks", "--look-from", path("red-blue.png"))
    check("* red-blue (current)" in r.stdout.splitlines(), f"--list-looks with --look-from: {r.stdout}")
    for args, reason in [(["--save-look", "mine"], "--look-from"), (["--save-look", "../up"], "--save-look"),
                         (["--save-look", "classic"], "--save-look"),
                         (["--look", "ember", "--look-from", path("green.png")], "two looks")]:
        r = run("--headless", "--input", tone, *args)
        check(r.returncode == 2 and reason in r.stderr, f"{args}: exit {r.returncode}, {r.stderr!r}")
    check(not os.path.exists(os.path.join(config, "kaleidoscope", "up")), "--save-look ../up wrote outside")

kpng.finish("look_from")
