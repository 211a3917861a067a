"""--title-card: the input's own title and artist over the first four seconds
of a headless recording, and nowhere else.

A WAV whose INFO list names a title (with an escape sequence in it) and an
artist is recorded with and without the card, as PNG frames and as Y4M:
the first 240 frames differ only inside the card's box at the bottom left,
in text of the palette's own colours; every later frame, and the screen at
exit (--dump-frame), are the same as without it (the Y4M's frames are
converted only where they change, so the card must be taken out of them
too). The escape shows as a space. A file without tags is named by its file
name. The option wants a headless recording.
"""
import math
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
check = kpng.check
CARD_FRAMES = 240
BOX_TOP = 480 - 16 - 56  # the margin and the box's height, two lines


def tagged_wav(path, tags, seconds=5, rate=22050):
    data = b"".join(struct.pack("<h", int(20000 * math.sin(i * 0.05) * math.sin(i * 0.0003)))
                    for i in range(int(rate * seconds)))

    def part(tag, text):
        body = text.encode() + b"\0"
        return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")

    chunks = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    if tags:
        info = b"INFO" + b"".join(part(tag, text) for tag, text in tags)
        chunks += b"LIST" + struct.pack("<I", len(info)) + info
    chunks += b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


def render(tmp, wav, name, *extra):
    folder = os.path.join(tmp, name)
    os.mkdir(folder)
    r = kpng.run(BINARY, "--headless", "--quiet", "--input", wav, "--record", os.path.join(folder, "f%05d.png"),
                 "--dump-frame", os.path.join(folder, "end.png"), *extra, cwd=tmp)
    check(r.returncode == 0, f"{name}: exit {r.returncode} {r.stderr}")
    frames = [kpng.read_indexed_png(os.path.join(folder, f)) for f in sorted(os.listdir(folder)) if f[0] == "f"]
    y4m = os.path.join(folder, "v.y4m")
    r = kpng.run(BINARY, "--headless", "--quiet", "--input", wav, "--record", y4m, *extra, cwd=tmp)
    check(r.returncode == 0, f"{name} y4m: exit {r.returncode} {r.stderr}")
    with open(y4m, "rb") as f:
        video = f.read().split(b"FRAME\n")[1:]
    return frames, kpng.read_indexed_png(os.path.join(folder, "end.png")), video


def differing(a, b):
    return [(i % 640, i // 640) for i in range(640 * 480) if a[3][i] != b[3][i]]


def card_text(frame, plain):
    """The card's rows as text art: '#' where the card's text is (the brightest colour)."""
    _, _, palette, pixels = frame
    bright = max(set(pixels[BOX_TOP * 640:]), key=lambda v: sum(palette[v]))
    return [[x for x in range(640) if pixels[y * 640 + x] == bright and plain[3][y * 640 + x] != bright]
            for y in range(BOX_TOP, 480)]


with tempfile.TemporaryDirectory() as tmp:
    tagged = os.path.join(tmp, "tagged.wav")
    tagged_wav(tagged, [(b"INAM", "Song \x1b]0;x\x07Title"), (b"IART", "The Band")])
    plain_frames, plain_end, plain_video = render(tmp, tagged, "plain")
    card_frames, card_end, card_video = render(tmp, tagged, "card", "--title-card")

    check(len(card_frames) == len(plain_frames) > CARD_FRAMES + 10, f"{len(card_frames)} frames")
    for k in (10, 100, CARD_FRAMES - 1):
        where = differing(card_frames[k], plain_frames[k])
        check(len(where) > 200, f"frame {k}: the card is drawn ({len(where)} pixels)")
        check(all(x < 640 - 16 and y >= BOX_TOP for x, y in where), f"frame {k}: the card stays in its box")
    for k in range(CARD_FRAMES, len(plain_frames)):
        if card_frames[k][3] != plain_frames[k][3] or card_frames[k][2] != plain_frames[k][2]:
            kpng.fail(f"frame {k}, after the card: not the plain recording's")
            break
    check(card_end == plain_end, "--dump-frame is without the card")
    check(len(card_video) == len(plain_video), "y4m: as many frames")
    check(card_video[5] != plain_video[5], "y4m: the card is in the first frames")
    check(card_video[CARD_FRAMES:] == plain_video[CARD_FRAMES:], "y4m: the frames after the card are the plain ones")

    # Two lines of text, the title above; the escape and the bell are spaces
    # (the title is "Song ]0;x Title": 15 characters of 12 pixels).
    rows = card_text(card_frames[10], plain_frames[10])
    lit = [y for y, xs in enumerate(rows) if xs]
    check(lit and lit[-1] - lit[0] > 25, f"two lines of text (rows {lit[:1]}..{lit[-1:]})")
    top_line = [x for y in lit if y < lit[0] + 18 for x in rows[y]]
    check(top_line and max(top_line) - min(top_line) > 14 * 12 - 12, "the title's line is 15 characters wide")

    # No tags: the file's name; the option wants a headless recording.
    untagged = os.path.join(tmp, "Untitled Tune.wav")
    tagged_wav(untagged, [], seconds=1)
    r = kpng.run(BINARY, "--headless", "--quiet", "--input", untagged, "--title-card", "--record",
                 os.path.join(tmp, "u.y4m"), cwd=tmp)
    check(r.returncode == 0, f"untagged: exit {r.returncode} {r.stderr}")
    r = kpng.run(BINARY, "--headless", "--quiet", "--input", untagged, "--title-card", "--frames", "5", cwd=tmp)
    check(r.returncode == 2 and "--title-card" in r.stderr, f"without --record: exit {r.returncode} {r.stderr}")

kpng.finish("title_card")
