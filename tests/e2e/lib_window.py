"""Shared by the window tests: an Xvfb of their own, a FIFO fed in real time,
pictures of a window, and the window's picture held against the F12
screenshot taken at the same moment (the frame scaled nearest-neighbour into
the 4:3 picture, black bars around it)."""
import atexit
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402

RATE = 8000
# The server itself, not Debian's wrapper, which lets only the console's user start it.
XORG = "/usr/lib/xorg/Xorg"
DUMMY_DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so"


def need_tools(*tools):
    """Skips (77) unless every tool is installed."""
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed")
            sys.exit(77)


def weston_outputs():
    """weston's X windows by the output each shows: {"screen0": id, ...}."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    return {m.group(2): m.group(1) for m in re.finditer(r'(0x[0-9a-f]+) "Weston Compositor - (screen[0-9])"', tree)}


def fitted(w, h):
    """The picture's place in a w x h window: as large as fits, 4:3, centred."""
    pw, ph = (w, w * 480 // 640) if w * 480 <= h * 640 else (h * 640 // 480, h)
    return (w - pw) // 2, (h - ph) // 2, pw, ph


def lit_pixels(raw):
    """At least this many pixels are not black (a third of the bytes that are not 0)."""
    return (len(raw) - raw.count(0)) // 3


def differences(w, h, raw, palette, pixels, place=None):
    """Pixels of the RGB picture `raw` (w x h) that are not the 640 x 480
    frame scaled into `place` (x, y, width, height; by default fitted) on
    black: (how many differ, the first as (x, y, got, wanted), lit pixels
    wanted)."""
    x0, y0, pw, ph = place or fitted(w, h)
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
    return wrong, first, lit


class WindowRun:
    """A test's folder (`name` in the current one, kept to read a failure),
    the processes it started (ended however the script ends) and its
    failures."""

    def __init__(self, name):
        out = os.path.join(os.getcwd(), name)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        os.chdir(out)
        self.failures = []
        self.processes = []
        self.exits = []
        self.program = None
        self.shots = 0
        atexit.register(self.cleanup)

    def cleanup(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.kill()
                p.wait()
        for action in reversed(self.exits):
            action()
        self.exits = []

    def on_exit(self, action):
        self.exits.append(action)

    def die(self, message):
        print("FAIL:", message)
        try:
            print("--- stderr\n" + open("err.txt").read())
        except OSError:
            pass
        self.cleanup()
        sys.exit(1)

    def start(self, argv, env=None, log=None, out=None):
        p = subprocess.Popen(argv, env=env, stdout=open(out, "w") if out else subprocess.DEVNULL,
                             stderr=open(log, "w") if log else subprocess.DEVNULL)
        self.processes.append(p)
        return p

    def _start_x_server(self, argv, log, what):
        """An X server started by `argv` (which is handed the file descriptor
        it writes its display number to, "{fd}"): its display name once it
        answers; skips (77) when none starts."""
        read_end, write_end = os.pipe()
        server = subprocess.Popen([a.replace("{fd}", str(write_end)) for a in argv], pass_fds=(write_end,),
                                  stdout=subprocess.DEVNULL, stderr=open(log, "w"))
        self.processes.append(server)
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
            print(f"SKIP: no {what} could be started:\n" + open(log).read()[-2000:])
            self.cleanup()
            sys.exit(77)
        display = ":" + number.decode().strip()
        for _ in range(50):
            if subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode == 0:
                return display
            time.sleep(0.1)
        self.die("the X server does not answer")

    def start_xvfb(self, screen="800x600x24", more=()):
        """An X server of its own: its display name; skips (77) when none starts."""
        return self._start_x_server(["Xvfb", "-displayfd", "{fd}", "-screen", "0", screen, *more, "-nolisten", "tcp"],
                                    "xvfb.log", "X display")

    def start_xorg_dummy(self, width, height, outputs):
        """Xorg with the dummy driver, unprivileged, on a configuration of
        its own (in this folder: Xorg takes no other path from a user that
        is not root): `outputs` RandR outputs of width x height side by side,
        as a desktop of several monitors has them. Its display name; skips
        (77) where Xorg or the driver is missing or the server does not start."""
        if not os.access(XORG, os.X_OK) or not os.path.exists(DUMMY_DRIVER):
            print("SKIP: Xorg or its dummy driver is not installed (xserver-xorg-core, xserver-xorg-video-dummy)")
            sys.exit(77)
        mode = f"{width}x{height}"
        # A mode of 60 Hz or so; the driver makes its outputs of any mode the
        # monitor allows.
        timing = (f"{(width + 160) * (height + 49) * 60 / 1e6:.2f} {width} {width + 16} {width + 112} {width + 160} "
                  f"{height} {height + 12} {height + 14} {height + 49}")
        with open("xorg.conf", "w") as conf:
            conf.write(f"""Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam {max(16384, width * outputs * height * 4 // 1024 + 1024)}
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "{mode}" {timing}
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual {width * outputs} {height}
    Modes "{mode}"
  EndSubSection
EndSection
""")
        os.makedirs("xorg.conf.d", exist_ok=True)  # none of the machine's own
        display = self._start_x_server(
            [XORG, "-displayfd", "{fd}", "-config", "xorg.conf", "-configdir", "xorg.conf.d", "-logfile",
             os.path.abspath("xorg.log"), "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts"], "xorg.err",
            "Xorg")
        # The first output is on; the others are switched on as a user would.
        for k in range(1, outputs):
            for args in (["--addmode", f"DUMMY{k}", mode],
                         ["--output", f"DUMMY{k}", "--mode", mode, "--right-of", f"DUMMY{k - 1}"]):
                if subprocess.run(["xrandr", "-display", display, *args], capture_output=True).returncode != 0:
                    self.die("xrandr " + " ".join(args))
        # An output is seen connected once the server has looked again (as
        # xrandr's query makes it), not by what SDL asks.
        if subprocess.run(["xrandr", "-display", display, "--query"], capture_output=True).returncode != 0:
            self.die("xrandr --query")
        return display

    def start_openbox(self):
        """openbox on the X server of DISPLAY, once it manages the screen: its
        process; None (with a note) where it is not installed."""
        if shutil.which("openbox") is None:
            print("note: openbox is not installed; no window manager tried")
            return None
        manager = self.start(["openbox", "--sm-disable"], log="openbox.log")
        for _ in range(50):
            if "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                                             text=True).stdout:
                return manager
            time.sleep(0.1)
        self.die("openbox did not start")

    def wait_for_window(self, program, log="err.txt", name="^kaleidoscope"):
        """The id of the program's visible window whose name matches `name`
        (by default, named kaleidoscope), once it is there; fails when the
        program ends first or none comes in 10 s."""
        for _ in range(100):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                   capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
            if program.poll() is not None:
                self.die("the program ended before its window appeared: " + open(log).read()[-500:])
            time.sleep(0.1)
        self.die(f"no window named {name}")

    def xdotool(self, *args):
        if subprocess.run(["xdotool", *args], capture_output=True).returncode != 0:
            self.die("xdotool " + " ".join(args))

    def look(self, window, name, area=None):
        """The window as the X server has it, or its `area` (x, y, width,
        height): width, height, RGB triples."""
        crop = ["-crop", "{2}x{3}+{0}+{1}".format(*area), "+repage"] if area else []
        if subprocess.run(["import", "-window", window, *crop, name], capture_output=True).returncode != 0:
            self.die("cannot take a picture of the window")
        size = subprocess.run(["identify", "-format", "%w %h", name], capture_output=True, text=True, check=True)
        w, h = map(int, size.stdout.split())
        raw = subprocess.run(["convert", name, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        return w, h, raw

    def settle(self, look, name):
        """Waits until two looks a moment apart agree: the program waits for sound."""
        before = look(name)
        for _ in range(40):
            time.sleep(0.25)
            now = look(name)
            if now == before:
                return now
            before = now
        self.die(f"{name}: the window never stood still")

    def screenshot(self, press, name):
        """F12 (`press`), and the screenshot it wrote, renamed to `name`."""
        written = re.compile(r"kaleidoscope-[0-9]{8}-[0-9]{6}(-[0-9]+)?\.png$")  # not one half written
        known = {f for f in os.listdir(".") if written.match(f)}
        press()
        for _ in range(50):
            new = sorted(f for f in os.listdir(".") if written.match(f) and f not in known)
            if new:
                os.rename(new[0], name)
                self.shots += 1
                return kpng.read_indexed_png(name)
            time.sleep(0.1)
        self.die("F12 wrote no screenshot")

    def check(self, what, look, press, feeder, expect_size=None):
        """The window (`look`) against F12's screenshot (`press`), once both stand still."""
        w, h, raw = self.settle(look, what + ".png")
        # The live machine may leave out samples that reach it late: more sound
        # until the figure is there to compare.
        for _ in range(4):
            if lit_pixels(raw) >= 400:
                break
            feeder.play(1.0)
            w, h, raw = self.settle(look, what + ".png")
        # Sound that reached the program late may still be drawn after a pause:
        # the window and F12 are compared only when the window stayed as it was
        # from before F12 until after it.
        for attempt in range(4):
            if attempt != 0:
                w, h, raw = self.settle(look, what + ".png")
            fw, fh, palette, pixels = self.screenshot(press, what + "-f12.png")
            if look(what + "-after.png")[2] == raw:
                break
        else:
            self.failures.append(f"{what}: the window changed each time F12 was taken")
            return
        if (fw, fh) != (640, 480):
            self.failures.append(f"{what}: the screenshot is {fw}x{fh}")
            return
        if expect_size is not None and (w, h) != expect_size:
            self.failures.append(f"{what}: the window is {w}x{h}, not {expect_size[0]}x{expect_size[1]}")
            return
        x0, y0, pw, ph = fitted(w, h)
        wrong, first, lit = differences(w, h, raw, palette, pixels)
        # A figure that is there at all: the comparison means nothing on a black screen.
        if lit < 200:
            self.failures.append(f"{what}: only {lit} lit pixels: no figure to compare")
        if wrong:
            self.failures.append(f"{what}: {wrong} of {w * h} pixels differ from the screenshot scaled; the first "
                                 f"at {first[0]},{first[1]}: {first[2]}, not {first[3]}")
        print(f"{what}: {w}x{h}, picture {pw}x{ph} at {x0},{y0}, {lit} lit pixels, {wrong} differ")

    def start_weston(self, *args):
        """weston on this X display (its X11 back-end, the pixman renderer: no
        GPU), with a runtime folder and socket of its own and `args`. The
        environment a Wayland client of it needs (no X display), and its
        outputs' X windows; skips (77) where weston does not start."""
        runtime = tempfile.mkdtemp(prefix="kaleido-weston-")
        self.on_exit(lambda: shutil.rmtree(runtime, ignore_errors=True))
        socket = f"kaleido-{os.getpid()}"
        weston = self.start(["weston", "--no-config", "--backend=x11-backend.so", "--use-pixman", f"--socket={socket}",
                             "--idle-time=0", *args], env=dict(os.environ, XDG_RUNTIME_DIR=runtime), log="weston.log")
        count = next((int(a.split("=")[1]) for a in args if a.startswith("--output-count=")), 1)
        outputs = {}
        for _ in range(100):
            outputs = weston_outputs()
            if len(outputs) == count and os.path.exists(os.path.join(runtime, socket)):
                break
            if weston.poll() is not None:
                break
            time.sleep(0.1)
        if len(outputs) != count:
            print("SKIP: weston did not start under Xvfb:\n" + open("weston.log").read()[-2000:])
            self.cleanup()
            sys.exit(77)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SDL_VIDEODRIVER")}
        env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket, SDL_AUDIODRIVER="dummy")
        return env, outputs

    def end_with_escape(self, program, press):
        """Esc (`press`): the program ends with status 0 within 10 s."""
        press()
        try:
            status = program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.die("still running 10 s after Esc")
        if status != 0:
            self.failures.append(f"exit status {status}")

    def finish(self):
        """Ends what was started; exit 1 with the failures, 0 without."""
        self.cleanup()
        for f in self.failures:
            print("FAIL:", f)
        sys.exit(1 if self.failures else 0)


class Feeder:
    """Writes an endless 8-bit mono WAV into a FIFO made at `path`, in real
    time while asked to, and otherwise nothing, holding the FIFO open."""

    def __init__(self, run, path):
        os.mkfifo(path)
        self.run = run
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
            self.run.die(f"the program never opened its input: {self.error}")
        chunk = RATE // 10
        start = time.monotonic()
        for k in range(int(seconds * 10)):
            try:
                self.fifo.write(bytes(self.noise.randrange(8, 249) for _ in range(chunk)))
            except BrokenPipeError:
                self.run.die("the program stopped reading its input")
            delay = start + (k + 1) / 10 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
