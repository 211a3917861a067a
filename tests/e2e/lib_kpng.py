"""Reading the program's indexed PNG screens, and small helpers for the whole-program tests."""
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


def write_wav(path, samples, rate=48000):
    """8-bit unsigned mono."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(bytes(samples))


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
