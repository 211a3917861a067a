"""The real binary, headless, on fixed inputs: the pictures follow the drawing rules exactly."""
import json
import math
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
check = kpng.check


def mirrored(pairs):
    out = set()
    for x, y in pairs:
        for px, py in ((320 + x, 240 + y), (320 + x, 240 - y), (320 - x, 240 + y), (320 - x, 240 - y)):
            if 0 <= py < 480:
                out.add((px, py))
    return out


def lit(pixels):
    return {(i % 640, i // 640) for i, v in enumerate(pixels) if v}


def stats_of(result):
    line = [l for l in result.stderr.splitlines() if l.startswith("{")][-1]
    return json.loads(line)


with tempfile.TemporaryDirectory() as tmp:
    silence = os.path.join(tmp, "silence.wav")
    kpng.write_wav(silence, [128] * 24000)
    tone = os.path.join(tmp, "tone.wav")
    kpng.write_wav(tone, [int(128 + 110 * math.sin(i * 0.021) * math.sin(i * 0.0007)) for i in range(48000)])

    # Clouds mode, all-128 input: every point of an arm lands on one pair.
    for keys, pairs in (("0=a", [(125, 68), (2, 142), (122, 73)]),
                        ("0=a,0.1=f3,0.1=up", [(45, 24), (1, 51), (44, 26)])):
        png = os.path.join(tmp, "clouds.png")
        r = kpng.run(BINARY, "--headless", "--input", silence, "--keys", keys, "--dump-frame", png, cwd=tmp)
        check(r.returncode == 0, f"clouds {keys}: exit {r.returncode} {r.stderr}")
        w, h, palette, pixels = kpng.read_indexed_png(png)
        check((w, h, len(palette)) == (640, 480, 256), f"clouds {keys}: size {w}x{h}, {len(palette)} colours")
        check(lit(pixels) == mirrored(pairs), f"clouds {keys}: lit pixels {sorted(lit(pixels))[:20]}")
        check(palette == kpng.map_palette(os.path.join(kpng.data_dir(), "clouds.map")),
              f"clouds {keys}: the palette is not the clouds palette")

    # Same command, same bytes.
    outs = []
    for i in range(2):
        png = os.path.join(tmp, f"again{i}.png")
        kpng.run(BINARY, "--headless", "--input", tone, "--keys", "0.2=c,0.4=up,0.6=b", "--dump-frame", png, cwd=tmp)
        with open(png, "rb") as f:
            outs.append(f.read())
    check(outs[0] == outs[1], "two identical runs gave different PNGs")

    # Default mode: only the four echo colours on black, all four of them.
    png = os.path.join(tmp, "default.png")
    r = kpng.run(BINARY, "--headless", "--input", tone, "--keys", "0=c", "--dump-frame", png, cwd=tmp)
    _, _, palette, pixels = kpng.read_indexed_png(png)
    check(set(pixels) == {0, 40, 43, 53, 35}, f"default mode colours {sorted(set(pixels))}")
    check(palette == kpng.map_palette(os.path.join(kpng.data_dir(), "default.map")), "default palette")

    # Colour-shift mode (the start mode), 2000 points: each upload after the
    # first preparation is one rotation by one entry of entries 1..255.
    png = os.path.join(tmp, "colshift.png")
    r = kpng.run(BINARY, "--headless", "--input", silence, "--stats", "--dump-frame", png, cwd=tmp)
    check(r.returncode == 0, f"colshift: exit {r.returncode}")
    st = stats_of(r)
    check(st["cycles"] == 1 and st["keys_read"] == 1, f"colshift: stats {st}")
    rotations = st["palette_uploads"] - 1
    check(rotations > 0, "colshift: no rotation happened")
    shipped = kpng.map_palette(os.path.join(kpng.data_dir(), "colshift.map"))
    expected = [shipped[0]] + [shipped[1 + (i - 1 + rotations) % 255] for i in range(1, 256)]
    _, _, palette, pixels = kpng.read_indexed_png(png)
    check(palette == expected, f"colshift: palette is not the shipped one rotated by {rotations}")
    shown = {palette[v] for v in set(pixels) if v}
    check(shown and shown <= {shipped[1], shipped[2]}, "colshift: new points do not show entry 1 of the palette")
    check(lit(pixels) == mirrored([(125, 68), (2, 142), (122, 73)]), "colshift: all-128 points")

    # Keys typed at one instant: one cycle each.
    r = kpng.run(BINARY, "--headless", "--input", silence, "--stats", "--keys", ",".join(["0.1=x"] * 50), cwd=tmp)
    st = stats_of(r)
    check(st["cycles"] == 51 and st["keys_read"] == 51, f"50 keys at once: {st}")

kpng.finish("headless_golden")
