"""The live machine drawing in a terminal: a pty read by a terminal emulator
(pyte) into cells.

- No window system, a terminal on standard output: one line on standard
  error says the program draws in the terminal; in 100 x 40 the figure is
  drawn, centred and mirrored both ways; a key changes the mode (the status
  line names it, the colours change); F5 and F6 change the look, Ctrl+Up and
  Ctrl+Down the gain, as terminals send them; a resize to 160 x 50 is followed.
- What the terminal answers to the detection: nothing or no sixel, cells;
  sixel (decoded by sixel2png to the size the pixels give) or kitty images.
- A slow terminal (20 kB a second) gets fewer frames, not a queue: a key
  shows within seconds. A warning on standard error (the same terminal)
  goes to the status line, not among the cells, and is said after the run.
- --terminal (a display named that is never opened), each way a run ends:
  Esc, q, Ctrl-C, SIGTERM, SIGHUP, a second SIGTERM. The terminal is given back: the alternate
  screen left, the cursor shown, the termios as before the run.

The demo sound is the input, with SDL's dummy audio. Skips (77) without
python3-pyte.

Usage: live_terminal.py KALEIDOSCOPE
"""
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import wave

sys.path.append("/usr/lib/python3/dist-packages")  # Debian's python3-pyte under another python3
try:
    import pyte
except ImportError:
    print("SKIP: python3-pyte is not installed")
    sys.exit(77)

binary = os.path.realpath(sys.argv[1])
demo = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "data", "demo.wav")
out = os.path.join(os.getcwd(), "live_terminal")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
os.chdir(out)
# The 6 s demo said over four times, so that no check runs after the sound ended and the figure stopped.
with wave.open(demo, "rb") as short:
    params, samples = short.getparams(), short.readframes(short.getnframes())
demo = os.path.join(out, "demo4.wav")
with wave.open(demo, "wb") as long:
    long.setparams(params)
    long.writeframes(samples * 4)

SYNC_END = b"\x1b[?2026l"
faults = []


def check(ok, what):
    if not ok:
        faults.append(what)
        print("FAIL:", what)
    return ok


def take_terminal():
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Terminal:
    """The program in a pty of `columns` x `rows`, its output read into pyte
    up to the end of the last whole frame."""

    def __init__(self, args, columns, rows, env, errors_here=False, config=False):
        self.master, self.slave = os.openpty()
        self.resize(columns, rows, screen_only=False)
        self.before = termios.tcgetattr(self.slave)
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.pending = b""
        self.err = open("stderr.txt", "wb")
        self.proc = subprocess.Popen([binary] + ([] if config else ["--no-config"]) + args, stdin=self.slave,
                                     stdout=self.slave, stderr=self.slave if errors_here else self.err, env=env,
                                     preexec_fn=take_terminal)

    def resize(self, columns, rows, screen_only=False):
        if not screen_only:
            fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        if hasattr(self, "screen"):
            self.screen.resize(rows, columns)

    def pump(self, seconds, rate=None):
        """Reads for `seconds`, at most `rate` bytes a second when given (a slow link)."""
        end = time.time() + seconds
        while True:
            left = end - time.time()
            if left <= 0:
                return
            ready, _, _ = select.select([self.master], [], [], min(left, 0.05))
            if not ready:
                continue
            try:
                data = os.read(self.master, 1 << 16 if rate is None else rate // 20)
            except OSError:
                return
            if rate is not None:
                time.sleep(0.05)
            self.raw += data
            self.pending += data
            cut = self.pending.rfind(SYNC_END)
            if cut >= 0:
                self.stream.feed(self.pending[:cut + len(SYNC_END)])
                self.pending = self.pending[cut + len(SYNC_END):]

    def wait_for(self, ready, seconds, rate=None):
        end = time.time() + seconds
        while time.time() < end:
            self.pump(0.1, rate)
            if ready():
                return True
        return False

    def send(self, data):
        os.write(self.master, data)

    def lit(self):
        """The picture's lit cells (every row but the status line)."""
        rows, columns = self.screen.lines, self.screen.columns
        return {(r, c) for r in range(rows - 1) for c in range(columns) if self.screen.buffer[r][c].data != " "}

    def colours(self):
        return {self.screen.buffer[r][c].fg for r, c in self.lit()}

    def status(self):
        return self.screen.display[-1]

    def finish(self, seconds=10):
        """Reads on (as a terminal does) until the program ends; its standard error."""
        end = time.time() + seconds
        while self.proc.poll() is None and time.time() < end:
            self.pump(0.1)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            check(False, "the run did not end")
        self.pump(0.3)
        self.err.close()
        with open("stderr.txt", encoding="utf-8", errors="replace") as f:
            return f.read()


def environment(display=None, truecolour=False):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "COLORTERM")}
    if display:
        env["DISPLAY"] = display
    if truecolour:
        env["COLORTERM"] = "truecolor"
    env["SDL_AUDIODRIVER"] = "dummy"
    env["TERM"] = "xterm-256color"
    return env


def figure_shape(t):
    """(centre offsets across and down, share of mirror cells missing, width) of the lit cells."""
    lit = t.lit()
    rows, columns = t.screen.lines - 1, t.screen.columns
    left = min(c for _, c in lit)
    right = max(c for _, c in lit)
    top = min(r for r, _ in lit)
    bottom = max(r for r, _ in lit)
    missing = sum(1 for r, c in lit if (r, left + right - c) not in lit or (top + bottom - r, c) not in lit)
    return (abs(left - (columns - 1 - right)), abs(top - (rows - 1 - bottom)), missing / len(lit), right - left + 1)


def check_figure(t, where):
    if not check(t.wait_for(lambda: len(t.lit()) >= 100, 10), f"{where}: no figure drawn"):
        return 0
    t.pump(0.5)
    across, down, missing, width = figure_shape(t)
    check(across <= 2 and down <= 2, f"{where}: the figure is not centred ({across} across, {down} down)")
    check(missing <= 0.02, f"{where}: {missing:.1%} of the lit cells have no mirror cell")
    return width


def picture_run():
    t = Terminal(["--input", demo], 100, 40, environment())
    width = check_figure(t, "100x40")
    check(termios.tcgetattr(t.slave)[3] & termios.ECHO == 0, "the terminal is not in raw mode while drawing")
    before = t.colours()
    t.send(b"a")
    check(t.wait_for(lambda: "clouds mode" in t.status(), 5), f"after 'a' the status line says {t.status()!r}")
    t.pump(0.5)
    check(t.colours() != before, "after 'a' the figure has the same colours")
    # F6 and F5 step the look (xterm's and the Linux console's F5), Ctrl+Up the gain (xterm's and rxvt's).
    for keys, said in ((b"\x1b[17~", "look "), (b"\x1b[15~", "look "), (b"\x1b[[E", "look "),
                       (b"\x1b[1;5A", "gain"), (b"\x1bOb", "gain")):
        before, was = t.colours(), t.status()
        t.send(keys)
        check(t.wait_for(lambda: said in t.status() and t.status() != was, 5),
              f"after {keys!r} the status line says {t.status()!r} (before: {was!r})")
        if said == "look ":
            t.pump(0.3)
            check(t.colours() != before, f"after {keys!r} the figure has the same colours")
    t.resize(160, 50)
    check(t.wait_for(lambda: len(t.lit()) >= 100 and figure_shape(t)[3] > width * 1.3, 5),
          "the figure did not grow with the terminal")
    check_figure(t, "160x50")
    t.send(b"\x1b")
    err = t.finish()
    check(t.proc.returncode == 0, f"exit status {t.proc.returncode} after Esc")
    lines = [line for line in err.splitlines() if "drawing in the terminal" in line]
    check(len(lines) == 1, f"standard error says {err!r}, not one line about the terminal")


def slow_link_run():
    """A terminal that takes 20 kB a second (the default mode writes several
    times that): frames are left out rather than queued, so a key's effect
    shows within a second or two."""
    rate = 20000
    t = Terminal(["--terminal", "--input", demo], 120, 40, environment(display=":9999"))
    check(t.wait_for(lambda: len(t.lit()) >= 100, 10, rate), "slow link: no figure drawn")
    t.send(b"c")
    check(t.wait_for(lambda: "default mode" in t.status(), 3, rate), f"slow link: after 'c' {t.status()!r}")
    start, begun = len(t.raw), time.time()
    t.pump(3, rate)
    frames = t.raw[start:].count(SYNC_END) / (time.time() - begun)
    check(frames >= 2, f"slow link: {frames:.1f} frames a second")
    t.send(b"a")
    begun = time.time()
    check(t.wait_for(lambda: "clouds mode" in t.status(), 3, rate), f"slow link: after 'a' {t.status()!r}")
    print(f"slow link: {frames:.1f} frames a second; a key shown after {time.time() - begun:.2f} s")
    t.send(b"\x1b")
    t.finish()
    check(t.proc.returncode == 0, f"slow link: exit status {t.proc.returncode}")


def warning_run():
    """Standard error on the terminal: a warning during the run goes to the
    status line, never among the cells, and is said again after the run."""
    home = os.path.join(out, "home")
    os.makedirs(home, exist_ok=True)
    state = os.path.join(home, "state-is-a-file")
    open(state, "w").close()
    env = dict(environment(display=":9999"), HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_STATE_HOME=state)
    t = Terminal(["--terminal", "--input", demo], 100, 40, env, errors_here=True, config=True)
    check(t.wait_for(lambda: len(t.lit()) >= 100, 10), "warning: no figure drawn")
    t.send(b"\x1b[17~")  # F6: the look cannot be kept, which is said
    said = "cannot remember the look"
    check(t.wait_for(lambda: said in t.status(), 5), f"warning: the status line says {t.status()!r}")
    t.pump(0.5)
    picture = "\n".join(t.screen.display[:-1])
    check("warning" not in picture and "kaleidoscope:" not in picture, "warning: the line landed among the cells")
    t.send(b"\x1b")
    t.finish()
    after = t.raw[t.raw.rfind(b"\x1b[?1049l"):]
    check(said.encode() in after, f"warning: not said again after the run: {after[-300:]!r}")
    check(t.proc.returncode == 0, f"warning: exit status {t.proc.returncode}")


def answering_run(name, answer, expected):
    """A terminal that answers the detection's queries (or not): the picture
    in what it says it has. A sixel picture decodes (libsixel's sixel2png) to
    the space its size in pixels gives."""
    t = Terminal(["--terminal", "--input", demo], 100, 40, environment(display=":9999"))
    fcntl.ioctl(t.master, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 100, 1000, 800))
    asked = t.wait_for(lambda: b"\x1b[c" in t.raw, 5)
    check(asked, f"{name}: the terminal was not asked what it shows")
    if answer:
        t.send(answer)
    check(t.wait_for(lambda: expected in t.raw and t.raw.count(SYNC_END) > 5, 10),
          f"{name}: no {expected!r} in what was written")
    t.send(b"\x1b")
    t.finish()
    check(t.proc.returncode == 0, f"{name}: exit status {t.proc.returncode}")
    if expected.startswith(b"\x1bP") and shutil.which("sixel2png"):
        start = t.raw.rfind(expected, 0, t.raw.rfind(b"\x1b\\"))
        with open("frame.six", "wb") as f:
            f.write(t.raw[start:t.raw.index(b"\x1b\\", start) + 2])
        decoded = subprocess.run(["sixel2png", "-i", "frame.six", "-o", "frame.png"], capture_output=True)
        check(decoded.returncode == 0, f"{name}: sixel2png says {decoded.stderr!r}")
        with open("frame.png", "rb") as f:
            width, height = struct.unpack(">II", f.read(24)[16:24])
        # 100 x 39 cells of 10 x 20 pixels: the largest 4:3 picture is 1000 x 750.
        check((width, height) == (1000, 750), f"{name}: the picture is {width} x {height}")
    if expected == b"\x1b[?2026h":
        check(b"\x1bP" not in t.raw and b"\x1b_Ga=T" not in t.raw, f"{name}: an image was written")
        check(len(t.lit()) >= 100, f"{name}: no cells drawn")


def twice(t):
    t.proc.send_signal(signal.SIGTERM)
    t.proc.send_signal(signal.SIGTERM)


def ending_run(name, end):
    t = Terminal(["--terminal", "--input", demo], 100, 40, environment(display=":9999", truecolour=name == "q"))
    check(t.wait_for(lambda: len(t.lit()) >= 100, 10), f"{name}: no figure drawn")
    end(t)
    err = t.finish()
    # A second signal ends the process at once, of that signal.
    expected = (0, -signal.SIGTERM) if end is twice else (0,)
    check(t.proc.returncode in expected, f"{name}: exit status {t.proc.returncode}; standard error {err!r}")
    check(t.raw.rfind(b"\x1b[?1049l") > t.raw.rfind(b"\x1b[?1049h") >= 0, f"{name}: the alternate screen was not left")
    check(t.raw.rfind(b"\x1b[?25h") > t.raw.rfind(b"\x1b[?25l") >= 0, f"{name}: the cursor was not shown again")
    check(termios.tcgetattr(t.slave) == t.before, f"{name}: the termios are not as before")


picture_run()
slow_link_run()
answering_run("silent terminal", None, b"\x1b[?2026h")
answering_run("no sixel", b"\x1b[?64;1;2;6;22c", b"\x1b[?2026h")
answering_run("sixel", b"\x1b[4;800;1000t\x1b[?62;4;22c", b"\x1bP0;1;0q")
answering_run("kitty", b"\x1b_Gi=31;OK\x1b\\\x1b[?62;22c", b"\x1b_Ga=T,f=24,s=640,v=480")
warning_run()
for name, end in (("Esc", lambda t: t.send(b"\x1b")), ("q", lambda t: t.send(b"q")),
                  ("Ctrl-C", lambda t: t.send(b"\x03")), ("SIGTERM", lambda t: t.proc.send_signal(signal.SIGTERM)),
                  ("SIGHUP", lambda t: t.proc.send_signal(signal.SIGHUP)), ("SIGTERM twice", twice)):
    ending_run(name, end)

if faults:
    sys.exit(1)
print("PASS")
