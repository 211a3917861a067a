"""What a terminal program writes a second into a pty that keeps up: bytes,
updates (synchronised-output ends, or cava's flushes), SGRs, cursor moves
and glyphs (the cells written), for our terminal modes and cava.

The pty is 120 x 40 and read at once, as xterm reads it. Ours plays the demo
sound (said over, so that it never ends within a spell) with SDL's dummy
audio; cava reads the same sound from a FIFO at its real-time pace.

Usage: terminal_bytes.py [--program PATH] [--seconds S] [SUBJECT...]
  SUBJECT: clouds, default, colour shift, cava (all by default)
"""
import argparse
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import threading
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO = os.path.join(ROOT, "data", "demo.wav")
KEYS = {"clouds": b"a", "default": b"c", "colour shift": None}
CSI = re.compile(rb"\x1b\[([0-9;?]*)([@-~])")


def take_terminal():
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def long_demo(tmp):
    with wave.open(DEMO, "rb") as short:
        params, samples = short.getparams(), short.readframes(short.getnframes())
    path = os.path.join(tmp, "demo8.wav")
    with wave.open(path, "wb") as long:
        long.setparams(params)
        long.writeframes(samples * 8)
    return path, params, samples


def feed_fifo(path, params, samples):
    """The demo's samples into the FIFO at their own pace, over and over."""
    rate = params.framerate * params.nchannels * params.sampwidth
    chunk = rate // 50
    with open(path, "wb") as f:
        start, sent = time.monotonic(), 0
        try:
            while True:
                for at in range(0, len(samples), chunk):
                    f.write(samples[at:at + chunk])
                    f.flush()
                    sent += chunk
                    ahead = sent / rate - (time.monotonic() - start)
                    if ahead > 0:
                        time.sleep(ahead)
        except (BrokenPipeError, OSError):
            pass


def count(data, seconds):
    sgr = moves = 0
    glyphs = 0
    at = 0
    for m in CSI.finditer(data):
        text = data[at:m.start()]
        glyphs += sum(1 for b in text if b < 0x80 or b >= 0xC0) - text.count(b"\x1b") * 2
        at = m.end()
        if m.group(2) == b"m":
            sgr += 1
        elif m.group(2) in b"HCDABGfd":
            moves += 1
    updates = data.count(b"\x1b[?2026l")
    return dict(bytes=len(data) / seconds, updates=updates / seconds, sgr=sgr / seconds, moves=moves / seconds,
                glyphs=max(glyphs, 0) / seconds)


def measure(args, subject, tmp, demo, params, samples):
    master, slave = os.openpty()
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "COLORTERM")}
    env.update(SDL_AUDIODRIVER="dummy", TERM="xterm-256color", HOME=tmp)
    if subject == "cava":
        fifo = os.path.join(tmp, "cava.fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        config = os.path.join(tmp, "cava.conf")
        with open(config, "w") as f:
            f.write("[general]\nframerate = 60\n[input]\nmethod = fifo\nsource = %s\nsample_rate = %d\n"
                    "[output]\nmethod = ncurses\n" % (fifo, params.framerate))
        argv = ["cava", "-p", config]
        threading.Thread(target=feed_fifo, args=(fifo, params, samples), daemon=True).start()
    else:
        argv = [args.program, "--no-config", "--terminal", "--terminal-graphics", "braille", "--input", demo]
    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL, env=env,
                            preexec_fn=take_terminal)
    data = b""

    def pump(seconds):
        nonlocal data
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    data += os.read(master, 1 << 16)
                except OSError:
                    return

    pump(1.5)
    if KEYS.get(subject):
        os.write(master, KEYS[subject])
    pump(3.0)  # the status line's notice has gone
    data = b""
    begun = time.monotonic()
    pump(args.seconds)
    figures = count(data, time.monotonic() - begun)
    os.write(master, b"q" if subject == "cava" else b"\x1b")
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    os.close(master)
    os.close(slave)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "kaleidoscope"))
    parser.add_argument("--seconds", type=float, default=8.0)
    parser.add_argument("subjects", nargs="*", default=["clouds", "default", "colour shift", "cava"])
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="kaleido-termbytes-")
    try:
        demo, params, samples = long_demo(tmp)
        print("| subject | kB/s | updates/s | SGR/s | moves/s | cells/s |")
        print("| --- | --- | --- | --- | --- | --- |")
        for subject in args.subjects:
            if subject == "cava" and shutil.which("cava") is None:
                print("| cava | n/a (not installed) | | | | |")
                continue
            f = measure(args, subject, tmp, demo, params, samples)
            print("| %s | %.0f | %.1f | %.0f | %.0f | %.0f |" % (subject, f["bytes"] / 1000, f["updates"], f["sgr"],
                                                               f["moves"], f["glyphs"]), flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
