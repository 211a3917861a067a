"""Shared by the whole-program tests: the program's indexed PNG screens, WAV inputs, failures."""
import math
import os
import struct
import subprocess
import wave
import zlib


def read_indexed_png(path):
    """Returns (width, height, palette [(r, g, b)] * n, pixels bytes row-major)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, palette = 8, b"", []
    width = height = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 3, "not 8-bit indexed"
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width
    rows, prev = [], bytearray(stride)
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 1] if x else 0
            b = prev[x]
            c = prev[x - 1] if x else 0
            if ftype == 1:
                line[x] = (line[x] + a) & 0xFF
            elif ftype == 2:
                line[x] = (line[x] + b) & 0xFF
            elif ftype == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, palette, b"".join(rows)


def write_wav(path, samples, rate=48000, channels=1, width=1):
    """Samples interleaved by channel: 0..255 for width 1 (8-bit unsigned),
    -32768..32767 for width 2 (16-bit signed, little-endian)."""
    if width == 1:
        data = bytes(samples)
    else:
        data = struct.pack("<%dh" % len(samples), *samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(data)


def map_palette(path):
    """A map file's 256 entries as the DAC holds them, expanded to 8 bits like the PNG."""
    entries = []
    rgb = [0, 0, 0]
    with open(path) as f:
        for line in f.read().split("\n")[:256]:
            for i, tok in enumerate(line.split()[:3]):
                rgb[i] = int(tok)
            entries.append(tuple(((v >> 2) & 0x3F) << 2 | ((v >> 2) & 0x3F) >> 4 for v in rgb))
    return entries


def data_dir():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")


def run(binary, *args, cwd=None, timeout=120):
    return subprocess.run([binary, *args], cwd=cwd, capture_output=True, text=True, timeout=timeout)


# What a whole-program script found wrong; finish() ends the script on it.
failures = []


def fail(message):
    print("FAIL:", message)
    failures.append(message)


def check(cond, what):
    if not cond:
        fail(what)


def finish(name):
    """The script's last call: exit status 1 after any failure."""
    import sys

    if failures:
        print(f"{name}: {len(failures)} checks failed")
        sys.exit(1)
    print(f"{name}: all passed")


def wav_from_expression(path, rate, channels, width, frames, expression):
    """The command line's form of write_wav: `expression` gives the sample of
    frame i, channel c (math is there, and rate)."""
    code = compile(expression, "<sample expression>", "eval")
    scope = {"math": math, "rate": rate}
    samples = []
    for i in range(frames):
        for c in range(channels):
            scope["i"], scope["c"] = i, c
            samples.append(int(eval(code, scope)))
    write_wav(path, samples, rate, channels, width)


if __name__ == "__main__":
    # python3 lib_kpng.py wav FILE RATE CHANNELS WIDTH FRAMES EXPRESSION
    import sys

    if len(sys.argv) != 8 or sys.argv[1] != "wav":
        sys.exit("usage: lib_kpng.py wav FILE RATE CHANNELS WIDTH FRAMES EXPRESSION")
    wav_from_expression(sys.argv[2], *(int(v) for v in sys.argv[3:7]), sys.argv[7])
