#!/usr/bin/env python3
"""Flash meter: measures a sequence of frames against the general flash and
red flash thresholds of WCAG 2.3.1 and ITU-R BT.1702, and says whether it
passes.

What it measures, frame by frame, in every pixel:

- a general transition: the pixel's relative luminance rises or falls by at
  least 0.1 (10 % of the maximum) from the last turning point, where the darker
  of the two states is below 0.8;
- a red transition: the pixel's red value max(0, R - G - B) x 320 (R, G, B
  linear, 0..1) changes by more than 20, where the redder of the two states is
  a saturated red (R / (R + G + B) at least 0.8);
- a flash is a pair of opposing transitions. A pixel flashes too often when
  more than three flashes (more than six transitions) fall within one second.

The sequence fails when, at any moment, the pixels that flash too often (by
either rule) cover more than a quarter of a 10-degree field of view anywhere
in the picture (WCAG), or more than a quarter of the whole picture (BT.1702).
The 10-degree field depends on how large the picture looks: by default the
picture is taken to fill a screen seen as WCAG's reference view does a
1024 x 768 screen, where 341 x 256 pixels are 10 degrees, that is 30 degrees
across; --width-deg, or --distance with --screen-width, state another view.
This is a measurement of the frames by these rules, not a certification.

Input: a YUV4MPEG2 file (4:4:4 or 4:2:0, BT.601 studio range, as the
program's --record writes it), '-' for such a stream on standard input, or a
PNG sequence (a folder of .png files, or a pattern such as frames/%05d.png).

Exit status: 0 passes, 1 fails, 2 the input cannot be read or an option is wrong.
"""
import argparse
import glob
import json
import math
import os
import re
import struct
import sys
import zlib

try:
    import numpy as np
except ImportError:
    # A Python of its own (a virtual environment, pyenv) may lack the
    # system's numpy; the system's Python has it when python3-numpy is installed.
    system = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(system) and os.access(system, os.X_OK):
        os.execv(system, [system] + sys.argv)
    sys.exit("flash_meter: needs numpy (Debian: apt-get install python3-numpy)")

GENERAL_STEP = 0.1
DARKER_BELOW = 0.8
RED_STEP = 20.0
RED_SATURATION = 0.8
MOST_TRANSITIONS = 6  # three flashes in one second pass, more do not
AREA_SHARE = 0.25
# WCAG's reference view: 341 x 256 pixels of a 1024 x 768 screen are 10 degrees.
REFERENCE_WIDTH_DEG = 10.0 * 1024 / 341
FIELD_ASPECT = 256 / 341


class InputError(Exception):
    pass


def srgb_to_linear_table():
    c = np.arange(256, dtype=np.float64) / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4).astype(np.float32)


LINEAR = srgb_to_linear_table()


# Frames in: each an (height, width, 3) uint8 RGB array.

def read_exact(stream, size):
    data = stream.read(size)
    if len(data) != size:
        raise InputError("the stream ends in the middle of a frame" if data else "")
    return data


def y4m_frames(stream):
    header = stream.readline()
    if not header.startswith(b"YUV4MPEG2 "):
        raise InputError("not a YUV4MPEG2 stream")
    fields = {}
    for token in header.split()[1:]:
        fields.setdefault(chr(token[0]), token[1:].decode("ascii", "replace"))
    try:
        width, height = int(fields["W"]), int(fields["H"])
    except (KeyError, ValueError):
        raise InputError("the stream's header has no size") from None
    if not (0 < width <= 16384 and 0 < height <= 16384):
        raise InputError(f"a frame of {width} x {height} is out of range")
    num, _, den = fields.get("F", "60:1").partition(":")
    try:
        fps = int(num) / int(den or 1)
    except (ValueError, ZeroDivisionError):
        raise InputError("the stream's frame rate is not a ratio") from None
    if not 0 < fps <= 1000:
        raise InputError(f"a frame rate of {fps} is out of range")
    chroma = fields.get("C", "420jpeg")
    if chroma.startswith("444"):
        cw, ch = width, height
    elif chroma.startswith("420"):
        cw, ch = (width + 1) // 2, (height + 1) // 2
    else:
        raise InputError(f"chroma C{chroma} is not read (4:4:4 and 4:2:0 are)")

    def frames():
        luma, plane = width * height, cw * ch
        while True:
            line = stream.readline()
            if not line:
                return
            if not line.startswith(b"FRAME"):
                raise InputError("a frame does not start with FRAME")
            try:
                data = read_exact(stream, luma + 2 * plane)
            except InputError as e:
                if str(e):
                    raise
                return
            y = np.frombuffer(data, np.uint8, luma).reshape(height, width)
            u = np.frombuffer(data, np.uint8, plane, luma).reshape(ch, cw)
            v = np.frombuffer(data, np.uint8, plane, luma + plane).reshape(ch, cw)
            if cw != width:
                u = u.repeat(2, 0).repeat(2, 1)[:height, :width]
                v = v.repeat(2, 0).repeat(2, 1)[:height, :width]
            yield yuv601_to_rgb(y, u, v)

    return fps, frames()


def yuv601_to_rgb(y, u, v):
    yf = (y.astype(np.float32) - 16.0) * (255.0 / 219.0)
    pb = (u.astype(np.float32) - 128.0) * (255.0 / 224.0)
    pr = (v.astype(np.float32) - 128.0) * (255.0 / 224.0)
    r = yf + 1.402 * pr
    g = yf - (0.299 * 1.402 / 0.587) * pr - (0.114 * 1.772 / 0.587) * pb
    b = yf + 1.772 * pb
    rgb = np.stack([r, g, b], axis=-1)
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8)


def unfilter(raw, width, height, bpp):
    stride = width * bpp
    rows = np.zeros((height, stride), np.uint8)
    prev = np.zeros(stride, np.int32)
    for yy in range(height):
        start = yy * (stride + 1)
        kind = raw[start]
        line = np.frombuffer(raw, np.uint8, stride, start + 1).astype(np.int32)
        if kind == 1:
            line = np.cumsum(line.reshape(width, bpp), axis=0).reshape(stride) & 0xFF
        elif kind == 2:
            line = (line + prev) & 0xFF
        elif kind in (3, 4):
            out = line.tolist()
            up = prev.tolist()
            for x in range(stride):
                a = out[x - bpp] if x >= bpp else 0
                b = up[x]
                if kind == 3:
                    out[x] = (out[x] + (a + b) // 2) & 0xFF
                else:
                    c = up[x - bpp] if x >= bpp else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    out[x] = (out[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            line = np.array(out, np.int32)
        elif kind != 0:
            raise InputError(f"row filter {kind} is not a PNG filter")
        rows[yy] = line
        prev = line
    return rows


def read_png(path):
    try:
        with open(path, "rb") as f:
            data = f.read(1 << 30)
    except OSError as e:
        raise InputError(f"{path}: {e.strerror}") from None
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise InputError(f"{path}: not a PNG")
    pos, idat, palette, header = 8, [], None, None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR" and len(body) >= 13:
            header = struct.unpack(">IIBBBBB", body[:13])
        elif kind == b"PLTE":
            palette = np.frombuffer(body[:len(body) // 3 * 3], np.uint8).reshape(-1, 3)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise InputError(f"{path}: no PNG header")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0 or not (0 < width <= 16384 and 0 < height <= 16384):
        raise InputError(f"{path}: only 8-bit, non-interlaced PNGs are read")
    if colour == 3 and palette is None:
        raise InputError(f"{path}: an indexed PNG without a palette")
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error:
        raise InputError(f"{path}: damaged image data") from None
    if len(raw) < height * (width * channels + 1):
        raise InputError(f"{path}: the image data is short")
    pixels = unfilter(raw, width, height, channels).reshape(height, width, channels)
    if colour == 3:
        full = np.zeros((256, 3), np.uint8)
        full[:len(palette)] = palette[:256]
        return full[pixels[:, :, 0]]
    if colour in (0, 4):
        return np.repeat(pixels[:, :, :1], 3, axis=2)
    return pixels[:, :, :3].copy()


def png_frames(source):
    if os.path.isdir(source):
        paths = sorted(glob.glob(os.path.join(glob.escape(source), "*.png")))
    else:
        match = re.search(r"%0?(\d*)d", source)
        if not match:
            raise InputError(f"{source}: neither a y4m file, a folder nor a %d pattern")
        pattern = glob.escape(source[:match.start()]) + "*" + glob.escape(source[match.end():])
        numbered = re.compile(re.escape(source[:match.start()]) + r"(\d+)" + re.escape(source[match.end():]) + "$")
        paths = sorted((int(numbered.match(p).group(1)), p) for p in glob.glob(pattern) if numbered.match(p))
        paths = [p for _, p in paths]
    if not paths:
        raise InputError(f"{source}: no PNG frames")
    return (read_png(p) for p in paths)


# The meter.

class Rule:
    """One per-pixel transition rule: tracks each pixel's last turning point
    and counts its transitions over the last second."""

    def __init__(self, shape, window):
        self.ref = None
        self.ref_marked = np.zeros(shape, bool)
        self.direction = np.zeros(shape, np.int8)
        self.ring = np.zeros((window,) + shape, bool)
        self.count = np.zeros(shape, np.int16)
        self.frame = 0

    def step(self, value, rising, falling, marked=None):
        """rising/falling: where a transition from the turning point to value
        meets the rule's size and state conditions; marked: a flag kept with
        the turning point (the red rule's saturation)."""
        if self.ref is None:
            self.ref = value.copy()
            if marked is not None:
                self.ref_marked = marked.copy()
            transitions = np.zeros(value.shape, bool)
        else:
            up = rising & (self.direction != 1)
            down = falling & (self.direction != -1)
            transitions = up | down
            extend = ((self.direction == 1) & (value > self.ref)) | ((self.direction == -1) & (value < self.ref))
            moved = transitions | extend
            self.ref = np.where(moved, value, self.ref)
            if marked is not None:
                self.ref_marked = np.where(moved, marked, self.ref_marked)
            self.direction = np.where(up, 1, np.where(down, -1, self.direction)).astype(np.int8)
        slot = self.frame % len(self.ring)
        self.count += transitions
        self.count -= self.ring[slot]
        self.ring[slot] = transitions
        self.frame += 1
        return self.count > MOST_TRANSITIONS


def largest_box(mask, box_h, box_w):
    """The most set pixels in any box_h x box_w rectangle of the mask (the
    rectangle kept inside the picture)."""
    h, w = mask.shape
    box_h, box_w = min(box_h, h), min(box_w, w)
    s = np.zeros((h + 1, w + 1), np.int64)
    s[1:, 1:] = mask.cumsum(0).cumsum(1)
    sums = s[box_h:, box_w:] - s[:-box_h, box_w:] - s[box_h:, :-box_w] + s[:-box_h, :-box_w]
    return int(sums.max())


def measure(frames, fps, width_deg):
    window = max(1, int(round(fps)))
    general = red = None
    result = {"frames": 0, "fps": fps, "picture_width_deg": width_deg}
    worst = {"field": 0.0, "picture": 0.0, "red_field": 0.0, "red_picture": 0.0}
    first_fail = None
    most_flashes = 0.0
    for rgb in frames:
        if general is None:
            h, w = rgb.shape[:2]
            general, red = Rule((h, w), window), Rule((h, w), window)
            field_w = max(1, int(round(w * 10.0 / width_deg)))
            field_h = max(1, int(round(field_w * FIELD_ASPECT)))
            field_limit = AREA_SHARE * field_w * field_h
            picture_limit = AREA_SHARE * w * h
            result.update(width=w, height=h, field_px=[field_w, field_h])
        elif rgb.shape[:2] != (h, w):
            raise InputError("the frames are not all of one size")
        lin = LINEAR[rgb]
        lum = lin[:, :, 0] * 0.2126 + lin[:, :, 1] * 0.7152 + lin[:, :, 2] * 0.0722
        ref = general.ref if general.ref is not None else lum
        too_often = general.step(lum,
                                 (lum - ref >= GENERAL_STEP) & (ref < DARKER_BELOW),
                                 (ref - lum >= GENERAL_STEP) & (lum < DARKER_BELOW))
        total = lin.sum(axis=2)
        redness = np.maximum(0.0, lin[:, :, 0] - lin[:, :, 1] - lin[:, :, 2]) * 320.0
        saturated = lin[:, :, 0] >= RED_SATURATION * np.maximum(total, 1e-12)
        saturated &= total > 0
        rref = red.ref if red.ref is not None else redness
        red_often = red.step(redness, (redness - rref > RED_STEP) & saturated,
                             (rref - redness > RED_STEP) & red.ref_marked, saturated)
        most_flashes = max(most_flashes, int(general.count.max()) / 2, int(red.count.max()) / 2)
        for key, mask in (("", too_often), ("red_", red_often)):
            n = int(mask.sum())
            worst[key + "picture"] = max(worst[key + "picture"], n / (w * h))
            in_field = largest_box(mask, field_h, field_w) if n else 0
            worst[key + "field"] = max(worst[key + "field"], in_field / (field_w * field_h))
            if first_fail is None and (n > picture_limit or in_field > field_limit):
                first_fail = {"frame": result["frames"], "rule": "red flash" if key else "general flash",
                              "area": "a quarter of the picture" if n > picture_limit else
                              "a quarter of a 10-degree field"}
        result["frames"] += 1
    if general is None:
        raise InputError("no frames")
    result.update({k: round(v, 4) for k, v in worst.items()})
    result["most_flashes_per_second"] = most_flashes
    result["pass"] = first_fail is None
    if first_fail:
        result["first_failure"] = first_fail
    return result


def report(result):
    share = lambda v: f"{100 * v:.1f} %"
    lines = [
        f"{result['frames']} frames of {result['width']} x {result['height']} at {result['fps']:g} per second; "
        f"the picture {result['picture_width_deg']:.1f} degrees across, a 10-degree field "
        f"{result['field_px'][0]} x {result['field_px'][1]} pixels",
        f"most flashes of any pixel in one second: {result['most_flashes_per_second']:g} (more than 3 count)",
        f"flashing too often, general rule: at most {share(result['field'])} of a 10-degree field, "
        f"{share(result['picture'])} of the picture (limits 25 %)",
        f"flashing too often, red rule: at most {share(result['red_field'])} of a 10-degree field, "
        f"{share(result['red_picture'])} of the picture (limits 25 %)",
    ]
    if result["pass"]:
        lines.append("pass")
    else:
        f = result["first_failure"]
        lines.append(f"FAIL: from frame {f['frame']}, {f['rule']} over more than {f['area']}")
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(prog="flash_meter.py", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input", help="a .y4m file, - for a y4m stream on standard input, or PNG frames")
    parser.add_argument("--fps", type=float, default=60.0, help="frames a second of a PNG sequence (60)")
    parser.add_argument("--width-deg", type=float, help="the angle the picture's width fills (30)")
    parser.add_argument("--distance", type=float, help="viewing distance (with --screen-width, same unit)")
    parser.add_argument("--screen-width", type=float, help="the picture's width on the screen")
    parser.add_argument("--json", action="store_true", help="one line of JSON instead of the report")
    args = parser.parse_args(argv)
    width_deg = REFERENCE_WIDTH_DEG
    if args.width_deg is not None:
        width_deg = args.width_deg
    elif (args.distance is None) != (args.screen_width is None):
        parser.error("--distance and --screen-width go together")
    elif args.distance is not None:
        if args.distance <= 0 or args.screen_width <= 0:
            parser.error("--distance and --screen-width must be above 0")
        width_deg = math.degrees(2 * math.atan(args.screen_width / 2 / args.distance))
    if not 0 < width_deg < 180 or not 0 < args.fps <= 1000:
        parser.error("--width-deg must lie between 0 and 180, --fps between 0 and 1000")
    try:
        if args.input == "-":
            fps, frames = y4m_frames(sys.stdin.buffer)
            result = measure(frames, fps, width_deg)
        elif os.path.isfile(args.input) and not args.input.endswith(".png"):
            try:
                stream = open(args.input, "rb")
            except OSError as e:
                raise InputError(f"{args.input}: {e.strerror}") from None
            with stream:
                fps, frames = y4m_frames(stream)
                result = measure(frames, fps, width_deg)
        elif os.path.isfile(args.input):
            result = measure(iter([read_png(args.input)]), args.fps, width_deg)
        else:
            result = measure(png_frames(args.input), args.fps, width_deg)
    except InputError as e:
        print(f"flash_meter: {e or 'the input ends early'}", file=sys.stderr)
        return 2
    print(json.dumps(result) if args.json else report(result))
    return 0 if result["pass"] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
