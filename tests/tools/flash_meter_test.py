#!/usr/bin/env python3
"""The flash meter on small synthetic sequences: what flashes too often over
too large an area fails, what stays under any one of the limits passes."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
METER = os.path.join(ROOT, "tools", "flash_meter.py")
W, H, FPS = 128, 96, 60
BLACK, WHITE = (0, 0, 0), (255, 255, 255)
DARK_RED = (170, 0, 0)  # luminance 0.085: under the general step, far over the red one
failures = []


def yuv(rgb):
    r, g, b = rgb
    y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255
    u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255
    v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255
    return tuple(int(round(c)) for c in (y, u, v))


def frame_pixels(on, colour_on, colour_off, box):
    """A frame as rows of RGB: box (x0, y0, x1, y1) in colour_on when on."""
    x0, y0, x1, y1 = box
    rows = []
    for y in range(H):
        inside = y0 <= y < y1
        rows.append([colour_on if on and inside and x0 <= x < x1 else colour_off for x in range(W)])
    return rows


def sequence(hz, seconds=2.0, colour_on=WHITE, colour_off=BLACK, box=(0, 0, W, H)):
    """A square-wave flash of hz flashes a second (two transitions each)."""
    half = FPS / (2 * hz)
    states = [frame_pixels(on, colour_on, colour_off, box) for on in (False, True)]
    return [states[int(i / half) % 2] for i in range(int(seconds * FPS))]


def write_y4m(path, frames):
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C444\n" % (W, H, FPS))
        colours, written = {}, {}
        for rows in frames:
            if id(rows) not in written:
                planes = [bytearray(), bytearray(), bytearray()]
                for row in rows:
                    for px in row:
                        for plane, value in zip(planes, colours.setdefault(px, yuv(px))):
                            plane.append(value)
                written[id(rows)] = b"FRAME\n" + b"".join(bytes(p) for p in planes)
            f.write(written[id(rows)])


def write_indexed_png(path, rows):
    colours = sorted({px for row in rows for px in row})
    index = {c: i for i, c in enumerate(colours)}
    raw = b"".join(b"\0" + bytes(index[px] for px in row) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 3, 0, 0, 0)) +
                chunk(b"PLTE", b"".join(bytes(c) for c in colours)) + chunk(b"IDAT", zlib.compress(raw)) +
                chunk(b"IEND", b""))


def meter(*args):
    done = subprocess.run([sys.executable, METER, "--json", *args], capture_output=True, text=True, timeout=120)
    result = json.loads(done.stdout) if done.returncode in (0, 1) and done.stdout.strip() else None
    return done.returncode, result, done.stderr


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


# The 10-degree field of a 128-wide picture 30 degrees across is 43 x 32
# pixels; a quarter of it is 344 pixels, a quarter of the picture 3,072.
FIELD_SIZED = (0, 0, 30, 24)   # 720 pixels: over a quarter of the field, under a quarter of the picture
SMALL = (60, 40, 70, 50)       # 100 pixels: under both
RED_CASE = sequence(5, colour_on=DARK_RED)
CASES = [
    # name, frames, extra options, exit status, rule that fails (None: passes)
    ("5 Hz, whole picture", sequence(5), [], 1, "general flash"),
    ("4 Hz, whole picture", sequence(4), [], 1, "general flash"),
    ("3 Hz, whole picture (three flashes a second pass)", sequence(3), [], 0, None),
    ("2 Hz, whole picture", sequence(2), [], 0, None),
    ("5 Hz, a small area", sequence(5, box=SMALL), [], 0, None),
    ("5 Hz, over a quarter of a 10-degree field", sequence(5, box=FIELD_SIZED), [], 1, "general flash"),
    ("the same seen from afar (the picture 8 degrees across)", sequence(5, box=FIELD_SIZED),
     ["--width-deg", "8"], 0, None),
    ("the same from a stated distance: 40 cm wide at 60 cm", sequence(5, box=FIELD_SIZED),
     ["--distance", "60", "--screen-width", "40"], 1, "general flash"),
    ("5 Hz, a change of 6 % of the luminance", sequence(5, colour_on=(80, 80, 80), colour_off=(40, 40, 40)),
     [], 0, None),
    ("5 Hz between two states of luminance 0.8 and more", sequence(5, colour_on=WHITE,
                                                                  colour_off=(235, 235, 235)), [], 0, None),
    ("5 Hz, a saturated dark red: only the red rule", RED_CASE, [], 1, "red flash"),
    ("2 Hz, the same red", sequence(2, colour_on=DARK_RED), [], 0, None),
    ("5 Hz, a dark unsaturated pink: neither rule", sequence(5, colour_on=(120, 60, 60)), [], 0, None),
]

with tempfile.TemporaryDirectory() as scratch:
    for n, (name, frames, options, status, rule) in enumerate(CASES):
        path = os.path.join(scratch, f"case{n}.y4m")
        write_y4m(path, frames)
        code, result, err = meter(*options, path)
        check(code == status, f"{name}: exit {code}, not {status} ({err.strip()})")
        if result and rule:
            check(result.get("first_failure", {}).get("rule") == rule, f"{name}: failed by {result}")
    # The dark red is under the general rule by luminance and over the red one.
    _, red, _ = meter(os.path.join(scratch, f"case{[c[1] for c in CASES].index(RED_CASE)}.y4m"))
    check(red and red["field"] == 0 and red["red_field"] == 1.0, f"the red flash's areas: {red}")

    # The same flash from a PNG sequence (a pattern and a folder), and from standard input.
    frames = os.path.join(scratch, "frames")
    os.mkdir(frames)
    for i, rows in enumerate(sequence(5, seconds=1.5)):
        write_indexed_png(os.path.join(frames, f"{i:05d}.png"), rows)
    for source in (os.path.join(frames, "%05d.png"), frames):
        code, result, err = meter(source)
        check(code == 1 and result["frames"] == 90, f"PNG frames {source}: exit {code}, {result}, {err}")
    with open(os.path.join(scratch, "case0.y4m"), "rb") as stream:
        done = subprocess.run([sys.executable, METER, "-"], stdin=stream, capture_output=True, text=True)
    check(done.returncode == 1 and "FAIL: from frame" in done.stdout, f"a stream: {done.returncode} {done.stdout}")

    # What cannot be measured: a clear reason and exit 2, never a trace.
    not_y4m = os.path.join(scratch, "text.y4m")
    with open(not_y4m, "w") as f:
        f.write("hello\n")
    huge = os.path.join(scratch, "huge.y4m")
    with open(huge, "wb") as f:
        f.write(b"YUV4MPEG2 W99999999 H1 F60:1 C444\nFRAME\n")
    bad_rate = os.path.join(scratch, "rate.y4m")
    with open(bad_rate, "wb") as f:
        f.write(b"YUV4MPEG2 W4 H4 F60:0 C444\n")
    cut = os.path.join(scratch, "cut.y4m")
    with open(os.path.join(scratch, "case3.y4m"), "rb") as f:
        whole = f.read()
    with open(cut, "wb") as f:
        f.write(whole[:len(whole) // 2 + 7])
    for source, reason in ((not_y4m, "not a YUV4MPEG2"), (huge, "out of range"), (bad_rate, "frame rate"),
                           (cut, "middle of a frame"), (os.path.join(scratch, "none%03d.png"), "no PNG frames"),
                           (os.path.join(scratch, "missing"), "neither")):
        code, _, err = meter(source)
        check(code == 2 and reason in err and "Traceback" not in err, f"{source}: exit {code}, {err.strip()}")
    code, _, err = meter("--distance", "60", not_y4m)
    check(code == 2 and "go together" in err, f"--distance alone: exit {code}, {err.strip()}")

print(f"flash meter: {len(failures)} failed" if failures else "flash meter: all cases as expected")
sys.exit(1 if failures else 0)
