"""What the window shows is the frame buffer through the DAC, scaled: in each
mode, after palette turns, after the window is resized larger and smaller,
and after another window covered part of it, a picture of the window equals
the F12 screenshot taken at the same moment, scaled nearest-neighbour into
the 4:3 picture with black bars around it.

The sound comes through a FIFO that a feeder writes in real time for a
while and then holds open without writing: the program waits for sound and
its frame stands still, so the two looks can be compared pixel for pixel.
Runs under its own Xvfb with --no-osd. Skips (77) without Xvfb, xdotool,
xdpyinfo, xev or ImageMagick.

Usage: live_present.py KALEIDOSCOPE
"""
import atexit
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402

RATE = 8000
for tool in ("Xvfb", "xdotool", "xdpyinfo", "xev", "import", "convert"):
    if shutil.which(tool) is None:
        print(f"SKIP: {tool} is not installed")
        sys.exit(77)

binary = os.path.realpath(sys.argv[1])
out = os.path.join(os.getcwd(), "live_present")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
os.chdir(out)

failures = []
processes = []


def cleanup():
    for p in reversed(processes):
        if p.poll() is None:
            p.kill()
            p.wait()


# Whatever ends the script (an exception too) takes the X server and the program with it.
atexit.register(cleanup)


def die(message):
    print("FAIL:", message)
    try:
        print("--- stderr\n" + open("err.txt").read())
    except OSError:
        pass
    cleanup()
    sys.exit(1)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=open("xvfb.log", "w"))
    processes.append(xvfb)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 10
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        print("SKIP: no X display could be started")
        cleanup()
        sys.exit(77)
    display = ":" + number.decode().strip()
    for _ in range(50):
        if subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode == 0:
            return display
        time.sleep(0.1)
    die("the X server does not answer")


os.environ["DISPLAY"] = start_xvfb()
os.environ.pop("WAYLAND_DISPLAY", None)


class Feeder:
    """Writes an endless 8-bit mono WAV into the FIFO, in real time while
    asked to, and otherwise nothing, holding the FIFO open."""

    def __init__(self, path):
        self.path = path
        self.noise = random.Random(16)
        self.fifo = None
        self.error = None
        self.opened = threading.Event()
        threading.Thread(target=self._open, daemon=True).start()

    def _open(self):
        try:
            self.fifo = open(self.path, "wb", buffering=0)
            header = (b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVEfmt " +
                      struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE, 1, 8) + b"data" + struct.pack("<I", 0xFFFFFFFF))
            self.fifo.write(header)
        except OSError as e:
            self.error = e
        self.opened.set()

    def play(self, seconds):
        """Loud noise for `seconds`, a tenth of a second at a time: a figure
        that reaches everywhere, whichever samples the program draws."""
        if not self.opened.wait(10) or self.fifo is None:
            die(f"the program never opened its input: {self.error}")
        chunk = RATE // 10
        start = time.monotonic()
        for k in range(int(seconds * 10)):
            self.fifo.write(bytes(self.noise.randrange(8, 249) for _ in range(chunk)))
            delay = start + (k + 1) / 10 - time.monotonic()
            if delay > 0:
                time.sleep(delay)


os.mkfifo("input.wav")
feeder = Feeder("input.wav")
program = subprocess.Popen([binary, "--input", "input.wav", "--no-osd", "--stats"],
                           env=dict(os.environ, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy"),
                           stdout=open("out.txt", "w"), stderr=open("err.txt", "w"))
processes.append(program)

window = None
for _ in range(100):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^kaleidoscope"],
                           capture_output=True, text=True).stdout.split()
    if found:
        window = found[0]
        break
    if program.poll() is not None:
        die("the program ended before its window appeared")
    time.sleep(0.1)
if window is None:
    die("no window named kaleidoscope")


def xdotool(*args):
    if subprocess.run(["xdotool", *args], capture_output=True).returncode != 0:
        die("xdotool " + " ".join(args))


def look(name):
    """The window as the X server has it: width, height, RGB triples."""
    if subprocess.run(["import", "-window", window, name], capture_output=True).returncode != 0:
        die("cannot take a picture of the window")
    size = subprocess.run(["identify", "-format", "%w %h", name], capture_output=True, text=True, check=True)
    w, h = map(int, size.stdout.split())
    raw = subprocess.run(["convert", name, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return w, h, raw


def settle(name):
    """Waits until two looks a moment apart agree: the program waits for sound."""
    before = look(name)
    for _ in range(40):
        time.sleep(0.25)
        now = look(name)
        if now == before:
            return now
        before = now
    die(f"{name}: the window never stood still")


shots = 0


def screenshot(name):
    """F12, and the screenshot it wrote, renamed to `name`."""
    global shots
    written = re.compile(r"kaleidoscope-[0-9]{8}-[0-9]{6}(-[0-9]+)?\.png$")  # not one half written
    known = {f for f in os.listdir(".") if written.match(f)}
    xdotool("key", "--window", window, "F12")
    for _ in range(50):
        new = sorted(f for f in os.listdir(".") if written.match(f) and f not in known)
        if new:
            os.rename(new[0], name)
            shots += 1
            return kpng.read_indexed_png(name)
        time.sleep(0.1)
    die("F12 wrote no screenshot")


def fitted(w, h):
    """The picture's place in a w x h window: as large as fits, 4:3, centred."""
    pw, ph = (w, w * 480 // 640) if w * 480 <= h * 640 else (h * 640 // 480, h)
    return (w - pw) // 2, (h - ph) // 2, pw, ph


def lit_pixels(raw):
    """At least this many pixels are not black (a third of the bytes that are not 0)."""
    return (len(raw) - raw.count(0)) // 3


def check(what, expect_size=None):
    w, h, raw = settle(what + ".png")
    # The live machine may leave out samples that reach it late: more sound
    # until the figure is there to compare.
    for _ in range(4):
        if lit_pixels(raw) >= 400:
            break
        feeder.play(1.0)
        w, h, raw = settle(what + ".png")
    # Sound that reached the program late may still be drawn after a pause:
    # the window and F12 are compared only when the window stayed as it was
    # from before F12 until after it.
    for attempt in range(4):
        if attempt != 0:
            w, h, raw = settle(what + ".png")
        fw, fh, palette, pixels = screenshot(what + "-f12.png")
        if look(what + "-after.png")[2] == raw:
            break
    else:
        failures.append(f"{what}: the window changed each time F12 was taken")
        return
    if (fw, fh) != (640, 480):
        failures.append(f"{what}: the screenshot is {fw}x{fh}")
        return
    if expect_size is not None and (w, h) != expect_size:
        failures.append(f"{what}: the window is {w}x{h}, not {expect_size[0]}x{expect_size[1]}")
        return
    x0, y0, pw, ph = fitted(w, h)
    rgb = [bytes(palette[v]) for v in pixels]
    columns = [(dx - x0) * 640 // pw if x0 <= dx < x0 + pw else -1 for dx in range(w)]
    black = b"\0\0\0"
    wrong = 0
    first = None
    lit = 0
    for dy in range(h):
        sy = (dy - y0) * 480 // ph if y0 <= dy < y0 + ph else -1
        wants = [black if sy < 0 or sx < 0 else rgb[sy * 640 + sx] for sx in columns]
        lit += len(wants) - wants.count(black)
        row = raw[dy * w * 3:(dy + 1) * w * 3]
        if row == b"".join(wants):
            continue
        for dx in range(w):
            got = row[dx * 3:dx * 3 + 3]
            if got != wants[dx]:
                wrong += 1
                if first is None:
                    first = (dx, dy, tuple(got), tuple(wants[dx]))
    # A figure that is there at all: the comparison means nothing on a black screen.
    if lit < 200:
        failures.append(f"{what}: only {lit} lit pixels: no figure to compare")
    if wrong:
        failures.append(f"{what}: {wrong} of {w * h} pixels differ from the screenshot scaled; the first at "
                        f"{first[0]},{first[1]}: {first[2]}, not {first[3]}")
    print(f"{what}: {w}x{h}, picture {pw}x{ph} at {x0},{y0}, {lit} lit pixels, {wrong} differ")


def key_and_play(key, seconds):
    if key is not None:
        xdotool("key", "--window", window, key)
    feeder.play(seconds)


def resize(w, h):
    # At the screen's corner, where the whole of it fits on the screen.
    xdotool("windowmove", "--sync", window, "0", "0")
    xdotool("windowsize", window, str(w), str(h))
    time.sleep(0.5)


# The start mode, colour shift: its palette turns under the trail.
key_and_play(None, 1.2)
check("colour-shift", (640, 480))
key_and_play("a", 0.6)
check("clouds", (640, 480))
key_and_play("c", 0.6)
check("default", (640, 480))
# Larger, by a factor that is no whole number (columns and rows repeat unevenly), with bars.
resize(780, 520)
check("default-780x520", (780, 520))
key_and_play("b", 1.0)
check("colour-shift-780x520", (780, 520))
# Part of it covered by another window and uncovered again: the frame did
# not change, the covered part is drawn again all the same.
cover = subprocess.Popen(["xev", "-geometry", "300x200+100+100"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
processes.append(cover)
time.sleep(0.5)
cover.kill()
cover.wait()
check("colour-shift-uncovered", (780, 520))
# Smaller than the frame: rows and columns left out.
resize(500, 300)
key_and_play("a", 0.6)
check("clouds-500x300", (500, 300))
key_and_play("b", 0.8)
check("colour-shift-500x300", (500, 300))

xdotool("key", "--window", window, "Escape")
try:
    status = program.wait(timeout=10)
except subprocess.TimeoutExpired:
    die("still running 10 s after Esc")
if status != 0:
    failures.append(f"exit status {status}")
cleanup()
stats = open("err.txt").read().strip().splitlines()[-1]
print("stats:", stats)
if '"present_path":"software"' not in stats:
    failures.append("the window did not take the window-surface path: " + stats)
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
