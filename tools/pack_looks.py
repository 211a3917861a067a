#!/usr/bin/env python3
"""Packs the shipped looks (data/looks/NAME/*.map) for the web page: one small file
the page fetches and turns back into the same map files.

    python3 tools/pack_looks.py OUTPUT LOOKS_DIR

For each look, by name: its name and a line feed, then its three maps (clouds.map,
default.map, colshift.map), each 256 entries of red, green and blue, every byte
the change from the entry before in the same colour (modulo 256), which the page's
gzip packs far better than the maps' text. A map that is not 256 lines of three
numbers 0..255 stops the build: the page could not give it back as it is.
"""
import os
import sys

MAP_NAMES = ("clouds.map", "default.map", "colshift.map")
ENTRIES = 256


def entries(path):
    with open(path, encoding="ascii") as f:
        rows = [line.split() for line in f.read().splitlines()]
    values = [int(v) for row in rows for v in row]
    if len(rows) != ENTRIES or any(len(row) != 3 for row in rows) or not all(0 <= v <= 255 for v in values):
        sys.exit(f"pack_looks: {path} is not {ENTRIES} lines of three numbers 0..255")
    return values


def packed(values):
    out = bytearray()
    previous = [0, 0, 0]
    for i, v in enumerate(values):
        out.append((v - previous[i % 3]) & 0xFF)
        previous[i % 3] = v
    return out


def main(output, folder):
    out = bytearray()
    for name in sorted(os.listdir(folder)):
        if not os.path.isdir(os.path.join(folder, name)):
            continue
        out += name.encode("ascii") + b"\n"
        for map_name in MAP_NAMES:
            out += packed(entries(os.path.join(folder, name, map_name)))
    with open(output + ".tmp", "wb") as f:
        f.write(out)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: pack_looks.py OUTPUT LOOKS_DIR")
    main(sys.argv[1], sys.argv[2])
