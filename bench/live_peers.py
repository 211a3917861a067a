"""What a live spell runs on and runs: an X server of its own and a watch on
it, the private sound server with its player, and the subjects (our modes,
the build before, the floor loop, cava in xterm, projectM that hears)."""
import os
import select
import shutil
import signal
import subprocess
import sys
import threading
import time

from config import FLOOR, PROGRAM
from peer_projectm import start_projectm
from procs import children, comm


def xlib_damage_available():
    """Whether python3-xlib with XDamage can be imported; a python3 of its own,
    beside Debian's, is given Debian's pure-Python packages."""
    try:
        import Xlib.ext.damage  # noqa: F401
        return True
    except ImportError:
        if "/usr/lib/python3/dist-packages" in sys.path:
            return False
        sys.path.append("/usr/lib/python3/dist-packages")
        return xlib_damage_available()


def start_xvfb(procs):
    """An Xvfb of its own: (process, display name), (None, None) when it did not start."""
    read_fd, write_fd = os.pipe()
    p = procs.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                    pass_fds=(write_fd,))
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + 10
    os.set_blocking(read_fd, False)
    while time.monotonic() < deadline and not number.endswith(b"\n"):
        try:
            chunk = os.read(read_fd, 16)
            if chunk == b"":
                break
            number += chunk
        except BlockingIOError:
            time.sleep(0.02)
    os.close(read_fd)
    if not number.strip():
        procs.stop(p)
        return None, None
    return p, ":" + number.decode().strip()


class XWatch:
    """Watches one X server from a connection of its own: when the first
    window is mapped, when the screen first shows something after that, and
    the frames shown. XDamage on the root window reports every rectangle that
    any window draws; it must be there before the program starts, for the X
    server looks for it only when a program's drawing context is set up. Its
    events cost the X server a share (0.4 % of a core for the floor loop), so
    it is dropped (damage_off) before CPU is measured. Rectangles closer
    together than GAP seconds are one frame: a present may be several
    requests."""
    GAP = 0.004

    def __init__(self, name):
        from Xlib import X, display
        from Xlib.ext import damage
        self.X = X
        self.d = display.Display(name)
        if not self.d.has_extension("DAMAGE"):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.d.damage_query_version()
        root = self.d.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.damage = root.damage_create(damage.DamageReportRawRectangles)
        self.want_off = False
        self.off = threading.Event()
        self.d.sync()
        self.lock = threading.Lock()
        self.first_map = None
        self.window = None
        self.first_frame = None
        self.frames = 0
        self.last = 0.0
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _event(self, ev):
        now = time.perf_counter()
        with self.lock:
            if type(ev).__name__ == "DamageNotify":  # the extension's own copy of the class
                if self.first_map is not None and self.first_frame is None:
                    self.first_frame = now
                if now - self.last > self.GAP:
                    self.frames += 1
                self.last = now
            elif ev.type == self.X.MapNotify and self.window is None:
                self.first_map = now
                self.window = ev.window

    def _run(self):
        fd = self.d.fileno()
        try:
            while self.running:
                if self.want_off and not self.off.is_set():
                    self.d.damage_destroy(self.damage)
                    self.d.sync()
                    self.off.set()
                if self.d.pending_events() == 0:
                    select.select([fd], [], [], 0.02)
                while self.running and self.d.pending_events():
                    self._event(self.d.next_event())
        except Exception:  # the server went away: the watch is over
            pass

    def frame_count(self):
        with self.lock:
            return self.frames

    def damage_off(self):
        self.want_off = True
        self.off.wait(2)

    def close(self):
        self.running = False
        self.thread.join(2)
        try:
            self.d.close()
        except Exception:
            pass


class Pulse:
    """A private PulseAudio server: one null sink, the default output, whose
    monitor is the default input; a player loops the music into the sink at
    its real-time pace for as long as the server runs."""

    def __init__(self, bench):
        self.procs = bench.procs
        self.dir = bench.path("pulse")
        os.makedirs(os.path.join(self.dir, "run"), mode=0o700, exist_ok=True)
        with open(os.path.join(self.dir, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        sock = os.path.join(self.dir, "native")
        with open(os.path.join(self.dir, "server.pa"), "w") as f:
            f.write("load-module module-null-sink sink_name=benchsink rate=44100 channels=2 "
                    "sink_properties=device.description=BenchSink\n"
                    "load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
                    "set-default-sink benchsink\nset-default-source benchsink.monitor\n" % sock)
        self.env = dict(PULSE_SERVER="unix:" + sock, PULSE_CLIENTCONFIG=os.path.join(self.dir, "client.conf"),
                        PULSE_RUNTIME_PATH=os.path.join(self.dir, "run"))
        env = dict(os.environ, HOME=self.dir, XDG_RUNTIME_DIR=os.path.join(self.dir, "run"), **self.env)
        self.server = self.procs.spawn(["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
                                        "--use-pid-file=no", "-F", os.path.join(self.dir, "server.pa")], env=env,
                                       stderr=open(os.path.join(self.dir, "pa.log"), "w"))
        self.player = None
        self._wait_ready(env)
        self._play(env, bench.path("in44s.raw"), bench.player_latency)

    def _wait_ready(self, env):
        for _ in range(100):
            if subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError("the private PulseAudio server did not start")

    def _play(self, env, raw, latency_ms):
        # The player: 44.1 kHz stereo, at its default buffering (two seconds,
        # as a music player plays) unless a latency is asked: a player asking
        # for little keeps the server busy by itself.
        latency = ["--latency-msec=%d" % latency_ms] if latency_ms else []
        self.player = self.procs.spawn(["pacat", "--playback", "--raw", "--format=s16le", "--rate=44100",
                                        "--channels=2"] + latency + ["--device=benchsink"], env=env,
                                       stdin=subprocess.PIPE)
        with open(raw, "rb") as f:
            data = f.read()

        def feed(pipe):
            try:
                while True:
                    pipe.write(data)  # pacat takes it at the sink's pace
            except (OSError, ValueError):
                pass

        threading.Thread(target=feed, args=(self.player.stdin,), daemon=True).start()
        time.sleep(0.5)

    def pid(self):
        return self.server.pid if self.server.poll() is None else None

    def close(self):
        self.procs.stop(self.player)
        self.procs.stop(self.server)


class Run:
    """One subject's run on its own X server."""

    def __init__(self, name):
        self.name = name
        self.why = None
        self.proc = None
        self.pid = None  # the program whose CPU and wake-ups count
        self.term_pid = None  # its terminal, for a terminal program
        self.stderr_path = None
        self.key = None  # the key that picks the mode, for ours
        self.stats = None
        self.fig = {}
        self.stop_signal = signal.SIGTERM  # what ends it
        self.check = None  # (bench, run, pulse, display): sets why when its figures would not count


def live_env(display, pulse):
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="pulseaudio", **pulse.env)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def start_ours(bench, run, env, key, program=None):
    run.stderr_path = bench.path("ours.%d.err" % time.monotonic_ns())
    run.proc = bench.procs.spawn([program or PROGRAM, "--monitor", "--stats"], env=env, cwd=bench.tmp,
                                 stderr=open(run.stderr_path, "w"))
    run.pid = run.proc.pid
    run.key = key


def start_floor(bench, run, env, plain=False):
    run.proc = bench.procs.spawn([FLOOR, str(bench.live_seconds + 60)] + (["800", "plain"] if plain else []), env=env)
    run.pid = run.proc.pid


def in_xterm(run, name):
    """The program `name` that run.proc (an xterm) started is the one measured, its xterm beside it."""
    run.term_pid = run.proc.pid
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and run.proc.poll() is None:
        kids = [k for k in children(run.term_pid) if comm(k) == name]
        if kids:
            run.pid = kids[0]
            return
        time.sleep(0.02)
    run.why = "%s did not start in xterm" % name


def start_cava(bench, run, env):
    if shutil.which("cava") is None or shutil.which("xterm") is None:
        run.why = "cava or xterm is not installed"
        return
    d = bench.path("cava")
    os.makedirs(d, exist_ok=True)
    config = os.path.join(d, "config")
    with open(config, "w") as f:
        f.write("[general]\nframerate = 60\n[input]\nmethod = pulse\nsource = benchsink.monitor\n"
                "[output]\nmethod = ncurses\n")
    run.proc = bench.procs.spawn(["xterm", "-geometry", "120x40", "-e", "cava", "-p", config], env=dict(env, HOME=d))
    in_xterm(run, "cava")


def start_terminal(bench, run, env, key, program=None):
    """Ours drawing in xterm (--terminal), the terminal the same size as cava's."""
    if shutil.which("xterm") is None:
        run.why = "xterm is not installed"
        return
    run.stderr_path = bench.path("terminal.%d.err" % time.monotonic_ns())
    run.proc = bench.procs.spawn(["xterm", "-geometry", "120x40", "-e", "sh", "-c",
                                  'exec "$0" --terminal --monitor --stats 2>"$1"', program or PROGRAM,
                                  run.stderr_path],
                                 env=env, cwd=bench.tmp)
    run.key = key
    in_xterm(run, "kaleidoscope")


def subject_list(bench, with_projectm):
    """(name, starter) of every live subject; a starter takes (bench, run, env)."""
    def ours(key, program=None):
        return lambda b, r, e: start_ours(b, r, e, key, program)

    subjects = [("clouds", ours("a")), ("default", ours("c")), ("colour shift", ours(None))]
    if bench.baseline:
        subjects += [("clouds, before", ours("a", bench.baseline)), ("default, before", ours("c", bench.baseline)),
                     ("colour shift, before", ours(None, bench.baseline))]
    def in_terminal(key, program=None):
        return lambda b, r, e: start_terminal(b, r, e, key, program)

    subjects += [("terminal clouds", in_terminal("a")), ("terminal default", in_terminal("c")),
                 ("terminal colour shift", in_terminal(None))]
    if bench.baseline:
        subjects += [("terminal clouds, before", in_terminal("a", bench.baseline)),
                     ("terminal default, before", in_terminal("c", bench.baseline)),
                     ("terminal colour shift, before", in_terminal(None, bench.baseline))]
    subjects += [("floor", start_floor), ("plain SDL", lambda b, r, e: start_floor(b, r, e, plain=True)),
                 ("cava", start_cava)]
    if with_projectm:
        subjects.append(("projectM", start_projectm))
    return subjects
