# PSNR of frame N of a 4:2:0 video against a PNG: the video's colours turned
# to RGB by BT.601 studio range, each chroma sample over its 2 x 2 block, as a
# player shows them. With LEFT TOP, the PNG is compared with the part of the
# frame that starts there, and the largest luma outside it is printed too.
# Usage: python3 lib_psnr.py VIDEO PNG FRAME [LEFT TOP]  ->  "PSNR BORDER_Y"
import math, subprocess, sys


def run(args):
    return subprocess.run(["ffmpeg", "-v", "error"] + args, check=True, capture_output=True).stdout


def size(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height", "-of", "csv=p=0", path], capture_output=True, text=True, check=True)
    w, h = out.stdout.strip().split(",")[:2]
    return int(w), int(h)


def main():
    video, png, frame = sys.argv[1], sys.argv[2], int(sys.argv[3])
    left, top = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) > 5 else (0, 0)
    w, h = size(video)
    pw, ph = size(png)
    yuv = run(["-i", video, "-vf", f"select=eq(n\\,{frame})", "-frames:v", "1", "-f", "rawvideo",
               "-pix_fmt", "yuv420p", "-"])
    rgb = run(["-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"])
    Y, U, V = yuv[:w * h], yuv[w * h:w * h * 5 // 4], yuv[w * h * 5 // 4:]
    clip = lambda v: 0 if v < 0 else 255 if v > 255 else int(v + 0.5)
    se = 0
    for y in range(ph):
        row = (top + y) * w
        crow = ((top + y) // 2) * (w // 2)
        for x in range(pw):
            c = crow + (left + x) // 2
            yy = (Y[row + left + x] - 16) * 255 / 219
            u = (U[c] - 128) * 255 / 224
            v = (V[c] - 128) * 255 / 224
            i = 3 * (y * pw + x)
            se += ((clip(yy + 1.402 * v) - rgb[i]) ** 2 + (clip(yy - 0.344136 * u - 0.714136 * v) - rgb[i + 1]) ** 2
                   + (clip(yy + 1.772 * u) - rgb[i + 2]) ** 2)
    border = 0
    for y in range(0, h, 4):
        for x in range(0, w, 4):
            if not (left <= x < left + pw and top <= y < top + ph):
                border = max(border, Y[y * w + x])
    mse = se / (3 * pw * ph)
    print("%.2f %d" % (10 * math.log10(255 * 255 / mse) if mse else 99.0, border))


main()
