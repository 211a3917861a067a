"""A private PipeWire graph for the bench: its own bus, daemon, session
manager and PulseAudio layer (so that cava can capture through it), one null
sink, and a player at its default buffering looping the bench's music into
the sink for as long as the graph runs."""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import termios
import threading
import time

SINK = "benchsink"
# What the graph is made of; their CPU and wake-ups are the graph's work.
GRAPH_PROCESSES = ("pipewire", "wireplumber", "pipewire-pulse")
TOOLS = ("dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pw-play", "pw-cli", "pw-top", "pactl")

SINK_CONF = """context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "%s" node.description = "Bench sink"
             media.class = "Audio/Sink" object.linger = true audio.position = [ FL FR ] } }
]
""" % SINK


def wav_header(rate, channels):
    """A WAV header of 16-bit samples whose length is left open: the player reads a pipe until it ends."""
    block = 2 * channels
    return (b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * block, block, 16) +
            b"data" + struct.pack("<I", 0xFFFFFFFF))


class Graph:
    """The graph's processes, started in order, each waited for; close() ends them."""

    def __init__(self, bench):
        self.procs = bench.procs
        self.dir = bench.path("pipewire")
        run = os.path.join(self.dir, "run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        conf = os.path.join(self.dir, "config", "pipewire", "pipewire.conf.d")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "sink.conf"), "w") as f:
            f.write(SINK_CONF)
        self.env = dict(XDG_RUNTIME_DIR=run, PIPEWIRE_RUNTIME_DIR=run, PULSE_SERVER="unix:%s/pulse/native" % run,
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        XDG_STATE_HOME=os.path.join(self.dir, "state"), XDG_DATA_HOME=os.path.join(self.dir, "data"))
        self.started = {}
        self.player = None
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._bus()
        self.full_env = self.with_env(os.environ)
        self._start("pipewire", lambda: self._answers(["pw-cli", "info", "0"]))
        self._start("wireplumber", self._sink_listed)
        self._start("pipewire-pulse", lambda: self._answers(["pactl", "info"]))
        self._play(bench.path("in44s.raw"))

    def with_env(self, env):
        """env with the graph's own variables, and none that would point elsewhere."""
        out = {k: v for k, v in env.items() if k not in ("PIPEWIRE_REMOTE", "PIPEWIRE_LATENCY", "PULSE_CLIENTCONFIG",
                                                          "PULSE_RUNTIME_PATH")}
        out.update(self.env)
        return out

    def _bus(self):
        read_fd, write_fd = os.pipe()
        self.started["dbus-daemon"] = self.procs.spawn(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=%d" % write_fd],
            pass_fds=(write_fd,))
        os.close(write_fd)
        address = b""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not address.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], 0.1)
            if ready:
                chunk = os.read(read_fd, 256)
                if not chunk:
                    break
                address += chunk
        os.close(read_fd)
        if not address.strip():
            raise RuntimeError("the private bus did not start")
        return address.decode().strip()

    def _answers(self, cmd):
        return subprocess.run(cmd, env=self.full_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=10).returncode == 0

    def _sink_listed(self):
        r = subprocess.run(["pw-cli", "ls", "Node"], env=self.full_env, capture_output=True, text=True, timeout=10)
        return '"%s"' % SINK in r.stdout

    def _start(self, name, ready):
        log_file = open(os.path.join(self.dir, name + ".log"), "w")
        self.started[name] = self.procs.spawn([name], env=self.full_env, stderr=log_file, stdout=log_file)
        for _ in range(100):
            if ready():
                return
            time.sleep(0.05)
        raise RuntimeError("the private graph's %s did not start" % name)

    def _play(self, raw):
        # The player: pw-play with no latency asked (its own default, as
        # music is played), 44.1 kHz stereo read from a pipe that never ends.
        self.player = self.procs.spawn(["pw-play", "--target", SINK, "-"], env=self.full_env,
                                       stdin=subprocess.PIPE)
        with open(raw, "rb") as f:
            data = f.read()

        def feed(pipe):
            try:
                pipe.write(wav_header(44100, 2))
                while True:
                    pipe.write(data)  # the player takes it at the sink's pace
            except (OSError, ValueError):
                pass

        threading.Thread(target=feed, args=(self.player.stdin,), daemon=True).start()
        time.sleep(1.0)
        if self.player.poll() is not None:
            raise RuntimeError("the player did not start")

    def pids(self):
        """The graph's processes by name (None for one that has ended), and the player's as "player"."""
        out = {name: p.pid if p.poll() is None else None for name, p in self.started.items()
               if name in GRAPH_PROCESSES}
        out["player"] = self.player.pid if self.player and self.player.poll() is None else None
        return out

    def quantum(self, seconds=1.5):
        """The sink's quantum as the graph's profiler shows it (pw-top in a
        terminal of its own for `seconds`), or None."""
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.execvpe("pw-top", ["pw-top"], self.full_env)
            finally:
                os._exit(127)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 200, 0, 0))
        out = b""
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([fd], [], [], 0.1)
                if ready:
                    out += os.read(fd, 65536)
        except OSError:
            pass
        finally:
            os.kill(pid, signal.SIGTERM)
            os.waitpid(pid, 0)
            os.close(fd)
        return sink_quantum(out)

    def close(self):
        self.procs.stop(self.player)
        for name in reversed(list(self.started)):
            self.procs.stop(self.started[name])


def sink_quantum(screen):
    """The sink's QUANT in the last of pw-top's screens that shows one (its
    escape sequences dropped), or None. A node that has not run a cycle
    since pw-top started shows 0."""
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\([A-Z]", " ", screen.decode(errors="replace"))
    found = [int(q) for q, name in re.findall(
        r"R\s+\d+\s+(\d+)\s+\d+\s+[\d.]+[mu]?s\s+[\d.]+[mu]?s\s+[\d.]+\s+[\d.]+\s+\d+\s+\S+\s+\d+\s+\d+\s+(\S+)", text)
        if name == SINK and int(q) > 0]
    return found[-1] if found else None
