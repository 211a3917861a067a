#!/usr/bin/env python3
"""The benchmarks in one command.

    python3 bench/run.py [--quick] [--rounds N] [--only SECTIONS] [--seconds S] [--no-projectm]

Installs the peers and tools that are missing (Debian packages), builds the
"bench" preset into build-bench/, then measures and prints one table:
  micro     micro-benchmarks of the hot paths (Google Benchmark)
  headless  headless renders of 60 s of input, x real time, with the host's load
  record    every frame as y4m, to /dev/null and into a pipe, against ffmpeg
  live      the live window against the floor loop, cava in xterm and
            projectM, one program at a time in interleaved rounds, each on
            its own Xvfb and all capturing the same private PulseAudio
            null sink's monitor; CPU of the program, its terminal, the X
            server and the sound server; frames a second (XDamage), steps a
            second, wake-ups a second, latency and start-up to the first
            frame shown
  profile   where the headless time goes (perf)
SECTIONS is a comma-separated list of those names (default: all).

The host is shared and its speed drifts (by tens of per cent in minutes), so
every figure is the median of several rounds and every ratio is taken between
runs of the same round; in the live rounds, between spells back to back: each
of our modes beside a cava spell of its own (and the --baseline build), the
pair's order turned every other round.
Exits 0 when a peer is missing or cannot start: its row says n/a and why.
"""
import argparse, json, math, os, platform, re, select, shutil, signal, statistics, struct, subprocess, sys
import tempfile, threading, time, wave

try:
    import Xlib  # noqa: F401  (python3-xlib, for XDamage)
except ImportError:  # a python3 of its own, beside Debian's: take Debian's pure-Python packages
    sys.path.append("/usr/lib/python3/dist-packages")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
PROGRAM = os.path.join(BUILD, "kaleidoscope")
MICRO = os.path.join(BUILD, "bench", "kaleido_micro_bench")
FLOOR = os.path.join(BUILD, "bench", "floor_present_sdl")
CLK_TCK = os.sysconf("SC_CLK_TCK")
SECTIONS = ("micro", "headless", "record", "live", "profile")
# Every mode, both adjustments, and back to clouds.
KEYS = "10=a,20=c,30=b,35=f3,35=up,40=f2,40=down,50=a"
# The Debian packages of the peers and tools, by the command that shows them present.
PACKAGES = (("cava", "cava"), ("ffmpeg", "ffmpeg"), ("projectMSDL", "projectm-sdl"), ("Xvfb", "xvfb"),
            ("xdotool", "xdotool"), ("xterm", "xterm"), ("pulseaudio", "pulseaudio"),
            ("pacat", "pulseaudio-utils"), ("perf", "linux-perf"), ("cmake", "cmake"))

ROUNDS = 3
LIVE_ROUNDS = 5   # the live figures are the noisiest: a goal is decided by one run
LIVE_SECONDS = 8.0
WARM_SECONDS = 1.5
IDLE_SECONDS = 2.0
TMP = None
BASELINE = None    # another build of the program, measured beside this one
SUBJECTS = None    # the live subjects to measure (all when None)
started = []       # Popen objects we own, ended at the end
rows = []          # (figure, ours, peer, ratio, target)
notes = []


def log(text):
    print("== " + text, file=sys.stderr, flush=True)


# --- Set-up -----------------------------------------------------------------
def install_missing():
    missing = [pkg for cmd, pkg in PACKAGES if shutil.which(cmd) is None]
    if not os.path.exists("/usr/include/benchmark/benchmark.h"):
        missing.append("libbenchmark-dev")
    try:
        import Xlib.ext.damage  # noqa: F401
    except ImportError:
        missing.append("python3-xlib")
    if not os.path.exists("/usr/bin/time"):
        missing.append("time")
    if not missing:
        return
    log("installing " + " ".join(missing))
    apt = ["apt-get", "-o", "DPkg::Lock::Timeout=600"]
    if os.getuid() != 0:
        apt = ["sudo", "-n"] + apt
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    if subprocess.run(apt + ["install", "-y", "--no-install-recommends"] + missing, **quiet).returncode != 0:
        subprocess.run(apt + ["update"], **quiet)
        # One by one, so that one package that cannot come does not keep the others out.
        for p in missing:
            if subprocess.run(apt + ["install", "-y", "--no-install-recommends", p], **quiet).returncode != 0:
                log("cannot install " + p)


def build():
    """Builds the bench preset; others may be editing the tree, so a failure is retried."""
    os.makedirs(BUILD, exist_ok=True)
    build_log = os.path.join(BUILD, "bench-build.log")
    jobs = str(max(1, min(6, (os.cpu_count() or 2) // 2)))
    for attempt in (1, 2, 3):
        with open(build_log, "w") as f:
            ok = subprocess.run(["cmake", "--preset", "bench", "-S", ROOT], cwd=ROOT, stdout=f,
                                stderr=subprocess.STDOUT).returncode == 0 and \
                subprocess.run(["cmake", "--build", BUILD, "-j", jobs], stdout=f,
                               stderr=subprocess.STDOUT).returncode == 0
        if ok:
            return True
        log("build attempt %d failed (see %s); retrying in 20 s" % (attempt, build_log))
        time.sleep(20)
    with open(build_log) as f:
        sys.stderr.write("".join(f.readlines()[-30:]))
    return False


# --- Processes --------------------------------------------------------------
def cleanup():
    for p in reversed(started):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except OSError:
                pass
    deadline = time.monotonic() + 3
    for p in started:
        while p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except OSError:
                pass
            p.wait()
    if TMP:
        shutil.rmtree(TMP, ignore_errors=True)


def on_signal(signum, frame):
    raise SystemExit(128 + signum)


def spawn(cmd, **kw):
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("stdout", subprocess.DEVNULL)
    kw.setdefault("stderr", subprocess.DEVNULL)
    p = subprocess.Popen(cmd, start_new_session=True, **kw)
    started.append(p)
    return p


def stop(p, sig=signal.SIGTERM, grace=5.0):
    if p is None:
        return
    if p.poll() is None:
        try:
            os.killpg(p.pid, sig)
        except OSError:
            pass
        try:
            p.wait(grace)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    if p in started:
        started.remove(p)


def timed(cmd, timeout=120, **kw):
    """Runs cmd to its end: (wall s, user CPU s, system CPU s of it and its children, exit status)."""
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("stdout", subprocess.DEVNULL)
    kw.setdefault("stderr", subprocess.DEVNULL)
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, **kw)
    started.append(p)
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            p.kill()
            pid, status, usage = os.wait4(p.pid, 0)
            break
        time.sleep(0.002)
    wall = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    started.remove(p)
    return wall, usage.ru_utime, usage.ru_stime, p.returncode


def cpu_seconds(pid):
    """CPU time of every thread of the process, in the scheduler's nanoseconds."""
    if pid is None:
        return None
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
    except (OSError, IndexError, ValueError):
        return None
    return total / 1e9


def context_switches(pid):
    """Voluntary and forced context switches of every thread of the process: its wake-ups."""
    if pid is None:
        return None
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if "ctxt_switches:" in line:
                        total += int(line.split()[1])
    except (OSError, ValueError):
        return None
    return total


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    rest = f.read().rsplit(")", 1)[1].split()
                if int(rest[1]) == pid:
                    out.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def host_busy():
    """Jiffies of the whole host, busy and all, for the share of it others use."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    idle = v[3] + v[4]
    return sum(v[:8]) - idle, sum(v[:8])


def host_line(busy_from, busy_to, label):
    busy = (busy_to[0] - busy_from[0]) / max(1, busy_to[1] - busy_from[1])
    return "%s: host %d CPUs busy %.0f%% on average (all users), load %s" % (
        label, os.cpu_count(), 100 * busy, " ".join("%.1f" % x for x in os.getloadavg()))


# --- Figures ----------------------------------------------------------------
def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def span(values):
    values = [v for v in values if v is not None]
    return (min(values), max(values)) if values else (None, None)


def fmt(v, unit="", digits=3):
    if v is None:
        return "n/a"
    if abs(v) >= 100:
        text = "%.0f" % v
    else:
        text = "%.*g" % (digits, v)
    return text + unit


def fmt_pct(v):
    return "n/a" if v is None else "%.2f" % (100 * v)


def row(figure, ours, peer, ratio, target):
    rows.append((figure, ours, peer, ratio, target))


# --- Inputs -----------------------------------------------------------------
def music(t):
    env = 0.6 + 0.4 * math.sin(2 * math.pi * 0.5 * t)
    v = env * (0.55 * math.sin(2 * math.pi * 220 * t) +
               0.3 * math.sin(2 * math.pi * 331 * t * (1 + 0.1 * math.sin(t))) +
               0.1 * math.sin(2 * math.pi * 1733 * t) * math.sin(2 * math.pi * 3 * t))
    return max(-1.0, min(1.0, v))


def write_inputs():
    rate = 48000
    one = bytearray()
    for i in range(rate * 5):  # five seconds, repeated: the signal loops smoothly enough
        one += struct.pack("<h", int(music(i / rate) * 30000))
    with wave.open(os.path.join(TMP, "in.wav"), "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate); w.writeframes(bytes(one) * 12)  # 60 s
    rate = 44100
    two = bytearray()
    for i in range(rate * 5):
        s = struct.pack("<h", int(music(i / rate) * 30000))
        two += s + s
    with open(os.path.join(TMP, "in44s.raw"), "wb") as f:
        f.write(bytes(two))


# --- 1. Micro-benchmarks ----------------------------------------------------
def micro():
    log("micro-benchmarks")
    out = os.path.join(TMP, "micro.json")
    reps = ROUNDS + 2
    r = subprocess.run([MICRO, "--benchmark_repetitions=%d" % reps, "--benchmark_report_aggregates_only=true",
                        "--benchmark_min_time=0.1", "--benchmark_out=" + out, "--benchmark_out_format=json"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=240)
    if r.returncode != 0:
        row("micro-benchmarks", "n/a", "", "", "(failed: %s)" % r.stderr.strip()[-80:])
        return
    data = json.load(open(out))
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b
    def ns(name):
        b = medians.get(name)
        if b is None:
            return None
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        return b["cpu_time"] * scale
    def per_step(name):
        b = medians.get(name)
        return 1e9 / b["items_per_second"] if b and b.get("items_per_second") else None
    clouds = per_step("BM_StepClouds/400000")
    row("step, clouds (ns/step)", fmt(clouds), "", "", "")
    row("step, default (ns/step)", fmt(per_step("BM_StepDefault/400000")), "", "", "")
    row("step, colour shift (ns/step)", fmt(per_step("BM_StepColshift/400000")), "", "",
        "incl. palette steps")
    for name, label in (("BM_PointOffset", "pointOffset (ns)"), ("BM_PlotSymmetric", "plotSymmetric (ns)"),
                        ("BM_DrawSlot", "drawSlot, 3 arms (ns)"), ("BM_EraseSlot", "eraseSlot, 3 arms (ns)")):
        row(label, fmt(ns(name)), "", "", "")
    full = ns("BM_FrameConvertFull")
    argb = ns("BM_FrameConvertArgbTable")
    row("frame -> YUV 4:4:4, full (us)", fmt(full and full / 1e3), fmt(argb and argb / 1e3) + " argb",
        fmt(full / argb if full and argb else None, "x"), "peer: 1 table, 4 B/px")
    for name, label in (("BM_FrameConvertDeltaSamePalette", "frame -> YUV, delta (us)"),
                        ("BM_FrameConvertDeltaKeepsZero", "frame -> YUV, delta+pal (us)")):
        d = ns(name)
        row(label, fmt(d and d / 1e3), fmt(full and full / 1e3) + " full",
            fmt(d / full if d and full else None, "x"), "< 1x")
    row("YUV palette build (us)", fmt(ns("BM_BuildYuvPalette") and ns("BM_BuildYuvPalette") / 1e3), "", "", "")
    for name, label in (("BM_RotatePalette/1", "rotatePalette 1 step (us)"),
                        ("BM_RotatePalette/127", "rotatePalette 127 steps (us)"),
                        ("BM_RotatePaletteBursts/64", "rotatePalette, 4 bursts (us)")):
        v = ns(name)
        row(label, fmt(v and v / 1e3), "", "", "")
    if data.get("context", {}).get("library_build_type") == "debug":
        notes.append("Google Benchmark reports its own library as a debug build (Debian's package); "
                     "that affects its bookkeeping, not the code measured.")



# --- 2. Headless, no frames -------------------------------------------------
def headless():
    log("headless renders")
    wav = os.path.join(TMP, "in.wav")
    busy0 = host_busy()
    for label, keys in (("clouds", "0=a"), ("all modes", KEYS)):
        walls, before, ratios = [], [], []
        for _ in range(max(5, 2 * ROUNDS + 1)):
            wall, _, _, status = timed([PROGRAM, "--headless", "--input", wav, "--keys", keys], cwd=TMP)
            if status != 0:
                row("headless 60 s, " + label, "n/a", "", "", "(exit %d)" % status)
                break
            walls.append(wall)
            if BASELINE:
                bwall, _, _, bstatus = timed([BASELINE, "--headless", "--input", wav, "--keys", keys], cwd=TMP)
                if bstatus == 0:
                    before.append(bwall)
                    ratios.append(bwall / wall)
        else:
            speed = 60.0 / med(walls)
            slow, fast = 60.0 / max(walls), 60.0 / min(walls)
            row("headless 60 s, %s (x real time)" % label, "%s (%s-%s)" % (fmt(speed, "x"), fmt(slow), fmt(fast)),
                fmt(60.0 / med(before), "x before") if before else "", fmt(med(ratios)) if ratios else "",
                ">= 500x" + (" ok" if speed >= 500 else " MISSED") + (", >= 1 before" if ratios else ""))
    notes.append(host_line(busy0, host_busy(), "headless runs"))


# --- 3. Frames out, headless ------------------------------------------------
def ffmpeg_version():
    try:
        out = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout
        return re.sub(r"-.*", "", out.split()[2])
    except (OSError, IndexError):
        return None


def record():
    log("recordings against ffmpeg")
    wav = os.path.join(TMP, "in.wav")
    sink = "/dev/null"  # a device named as itself is written in place, as a y4m stream
    version = ffmpeg_version()
    ff_cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-i", wav, "-filter_complex",
              "avectorscope=s=640x480:r=60,format=rgb24", "-f", "rawvideo", "-y"]
    ours_cmd = [PROGRAM, "--headless", "--input", wav, "--keys", KEYS, "--record"]
    probe = subprocess.run(ours_cmd + [sink, "--frames", "2"], capture_output=True, text=True, cwd=TMP)
    if probe.returncode != 0:
        why = probe.stderr.strip().splitlines()[-1] if probe.stderr.strip() else "exit %d" % probe.returncode
        row("record y4m vs ffmpeg", "n/a", "", "", "(%s)" % why[:60])
        return
    if version is None:
        row("record y4m vs ffmpeg", "n/a", "n/a", "", "(ffmpeg missing)")
        return
    ours_w, ff_w, ratios_w, ratios_c, ours_c, ff_c = [], [], [], [], [], []
    for _ in range(ROUNDS):
        ow, ou, osy, os_ = timed(ours_cmd + [sink], cwd=TMP)
        fw, fu, fsy, fs = timed(ff_cmd + ["/dev/null"], cwd=TMP)
        if os_ != 0 or fs != 0:
            notes.append("a recording round failed (ours %d, ffmpeg %d)" % (os_, fs))
            continue
        ours_w.append(ow); ff_w.append(fw); ours_c.append(ou + osy); ff_c.append(fu + fsy)
        ratios_w.append(fw / ow); ratios_c.append((fu + fsy) / (ou + osy))
    if not ratios_w:
        row("record 60 s to /dev/null (s)", "n/a", "n/a", "", "(failed)")
        return
    rw = med(ratios_w)
    row("record 60 s -> /dev/null, wall (s)", fmt(med(ours_w)), fmt(med(ff_w)) + " ffmpeg " + version,
        fmt(rw, "x faster"), ">= 3x" + (" ok" if rw >= 3 else " MISSED"))
    row("record 60 s -> /dev/null, CPU (s)", fmt(med(ours_c)), fmt(med(ff_c)), fmt(med(ratios_c), "x less"), "")

    # Into a pipe that `cat` drains. The stream is 4:4:4, 640 x 480 x 3 bytes a
    # frame, 3.3 GB a minute; ffmpeg's raw rgb24 is the same size, so both pay
    # the kernel for the same copies, and the CPU split below shows how much.
    ours_p, ff_p, ratios_p, ours_sys, ours_cpu, ff_sys, ff_cpu = [], [], [], [], [], [], []
    for _ in range(ROUNDS):
        cmd = ["bash", "-c", 'exec "$@" | cat >/dev/null', "x"] + ours_cmd + ["-"]
        ow, ou, osy, os_ = timed(cmd, cwd=TMP)
        fw, fu, fsy, fs = timed(["bash", "-c", 'exec "$@" pipe:1 | cat >/dev/null', "x"] + ff_cmd, cwd=TMP)
        if os_ == 0 and fs == 0:
            ours_p.append(ow); ff_p.append(fw); ratios_p.append(fw / ow)
            ours_cpu.append(ou + osy); ours_sys.append(osy); ff_cpu.append(fu + fsy); ff_sys.append(fsy)
    if ratios_p:
        r = med(ratios_p)
        lo, hi = span(ratios_p)
        row("record 60 s -> stdout | cat, wall (s)", fmt(med(ours_p)), fmt(med(ff_p)) + " ffmpeg",
            "%s (%s-%s)" % (fmt(r, "x faster"), fmt(lo), fmt(hi)), ">= 3x" + (" ok" if r >= 3 else " MISSED"))
        row("  the same, CPU of writer and cat (s): all / in the kernel",
            "%s / %s" % (fmt(med(ours_cpu)), fmt(med(ours_sys))), "%s / %s" % (fmt(med(ff_cpu)), fmt(med(ff_sys))),
            "", "3.3 GB a minute each way")
    else:
        row("record 60 s -> pipe", "n/a", "", "", "(failed)")


# --- 4. Live ------------------------------------------------------------------
def start_xvfb():
    read_fd, write_fd = os.pipe()
    p = spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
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
        stop(p)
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
                    ev = self.d.next_event()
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

    def __init__(self):
        self.dir = os.path.join(TMP, "pulse")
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
        self.server = spawn(["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                             "-F", os.path.join(self.dir, "server.pa")], env=env,
                            stderr=open(os.path.join(self.dir, "pa.log"), "w"))
        self.player = None
        for _ in range(100):
            if subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the private PulseAudio server did not start")
        # The player: 44.1 kHz stereo, 20 ms of latency, as a music player asks.
        self.player = spawn(["pacat", "--playback", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                             "--latency-msec=20", "--device=benchsink"], env=env, stdin=subprocess.PIPE)
        data = open(os.path.join(TMP, "in44s.raw"), "rb").read()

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
        stop(self.player)
        stop(self.server)


class Run:
    """One subject's run on its own X server."""

    def __init__(self, name):
        self.name = name
        self.why = None
        self.proc = None
        self.pid = None        # the program whose CPU and wake-ups count
        self.term_pid = None   # its terminal, for a terminal program
        self.stderr_path = None
        self.stats = None
        self.fig = {}


def live_env(display, pulse):
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="pulseaudio", **pulse.env)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def start_ours(run, env, key, program=None):
    run.stderr_path = os.path.join(TMP, "ours.%d.err" % time.monotonic_ns())
    run.proc = spawn([program or PROGRAM, "--monitor", "--stats"], env=env, cwd=TMP, stderr=open(run.stderr_path, "w"))
    run.pid = run.proc.pid
    run.key = key


def start_floor(run, env):
    run.proc = spawn([FLOOR, str(LIVE_SECONDS + 60)], env=env)
    run.pid = run.proc.pid


def start_cava(run, env):
    if shutil.which("cava") is None or shutil.which("xterm") is None:
        run.why = "cava or xterm is not installed"
        return
    d = os.path.join(TMP, "cava")
    os.makedirs(d, exist_ok=True)
    config = os.path.join(d, "config")
    with open(config, "w") as f:
        f.write("[general]\nframerate = 60\n[input]\nmethod = pulse\nsource = benchsink.monitor\n"
                "[output]\nmethod = ncurses\n")
    run.proc = spawn(["xterm", "-geometry", "120x40", "-e", "cava", "-p", config], env=dict(env, HOME=d))
    run.term_pid = run.proc.pid
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and run.proc.poll() is None:
        kids = [k for k in children(run.term_pid) if comm(k) == "cava"]
        if kids:
            run.pid = kids[0]
            return
        time.sleep(0.02)
    run.why = "cava did not start in xterm"


def start_projectm(run, env):
    if shutil.which("projectMSDL") is None:
        run.why = "projectMSDL is not installed"
        return
    home = os.path.join(TMP, "pmhome")
    os.makedirs(os.path.join(home, ".projectM"), exist_ok=True)
    conf = open("/usr/share/projectM/config.inp").read() if os.path.exists("/usr/share/projectM/config.inp") \
        else "Preset Path = /usr/share/projectM/presets\n"
    conf = re.sub(r"(?m)^FPS\s*=.*$", "FPS = 60", conf)
    conf = re.sub(r"(?m)^Window Width\s*=.*$", "Window Width = 640", conf)
    conf = re.sub(r"(?m)^Window Height\s*=.*$", "Window Height = 480", conf)
    open(os.path.join(home, ".projectM", "config.inp"), "w").write(conf)
    run.proc = spawn(["projectMSDL"], env=dict(env, HOME=home), cwd=home)
    run.pid = run.proc.pid


def subject_list(with_projectm, baseline):
    subjects = [("clouds", lambda r, e: start_ours(r, e, "a")),
                ("default", lambda r, e: start_ours(r, e, "c")),
                ("colour shift", lambda r, e: start_ours(r, e, None))]
    if baseline:
        subjects += [("clouds, before", lambda r, e: start_ours(r, e, "a", baseline)),
                     ("default, before", lambda r, e: start_ours(r, e, "c", baseline)),
                     ("colour shift, before", lambda r, e: start_ours(r, e, None, baseline))]
    subjects += [("floor", start_floor),
                ("cava", start_cava)]
    if with_projectm:
        subjects.append(("projectM", start_projectm))
    return subjects


def snapshot(run, xvfb, pulse, watch):
    return dict(t=time.perf_counter(), cpu=cpu_seconds(run.pid), term=cpu_seconds(run.term_pid),
                x=cpu_seconds(xvfb.pid), sound=cpu_seconds(pulse.pid()), wake=context_switches(run.pid),
                term_wake=context_switches(run.term_pid))


def measure(name, starter, pulse):
    """Starts one subject on a fresh X server, lets it settle, measures it for
    LIVE_SECONDS and ends it; the figures are in run.fig."""
    run = Run(name)
    xvfb, display = start_xvfb()
    if xvfb is None:
        run.why = "Xvfb did not start"
        return run
    watch = None
    try:
        watch = XWatch(display)
        env = live_env(display, pulse)
        # The sound server with the player alone, just before: what the subject adds is its share.
        a, t = cpu_seconds(pulse.pid()), time.perf_counter()
        time.sleep(IDLE_SECONDS)
        b = cpu_seconds(pulse.pid())
        idle = (b - a) / (time.perf_counter() - t) if a is not None and b is not None else None
        t0 = time.perf_counter()
        starter(run, env)
        if run.why:
            return run
        deadline = time.monotonic() + 30
        while watch.first_map is None and time.monotonic() < deadline and run.proc.poll() is None:
            time.sleep(0.002)
        if watch.first_map is None:
            run.why = "no window"
            if run.stderr_path:
                run.why += ": " + open(run.stderr_path).read().strip()[-80:]
            return run
        if getattr(run, "key", None):
            xenv = dict(os.environ, DISPLAY=display)
            wid = str(watch.window.id)
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=xenv, timeout=5)
            subprocess.run(["xdotool", "key", "--window", wid, run.key], env=xenv, timeout=5)
        # Frames a second while settling, then the watch's damage goes and CPU is measured,
        # from 2.6 s after the key on: the status box a key shows (2 s, then a fade of
        # 0.5 s) has gone, and every subject is measured as it runs on its own.
        time.sleep(1.1)
        f0, t = watch.frame_count(), time.perf_counter()
        time.sleep(WARM_SECONDS)
        run.fig["fps"] = (watch.frame_count() - f0) / (time.perf_counter() - t)
        watch.damage_off()
        a = snapshot(run, xvfb, pulse, watch)
        time.sleep(LIVE_SECONDS)
        b = snapshot(run, xvfb, pulse, watch)
        if run.proc.poll() is not None or None in (a["cpu"], b["cpu"]):
            run.why = "ended during the measurement"
            return run
        dt = b["t"] - a["t"]
        per = lambda k: (b[k] - a[k]) / dt if a[k] is not None and b[k] is not None else None
        f = run.fig
        f["program"], f["term"], f["x"], f["sound"] = per("cpu"), per("term"), per("x"), per("sound")
        f["wake"], f["term_wake"] = per("wake"), per("term_wake")
        f["sound_idle"] = idle
        f["map_ms"] = 1000 * (watch.first_map - t0)
        if watch.first_frame is not None:
            f["first_frame_ms"] = 1000 * (watch.first_frame - t0)
        if run.stderr_path:
            # Ours leaves through its own shut-down (SIGTERM means Esc) and prints its stats.
            stopped = time.perf_counter()
            stop(run.proc, signal.SIGTERM, grace=10)
            for line in open(run.stderr_path):
                if line.startswith("{"):
                    try:
                        run.stats = json.loads(line)
                    except ValueError:
                        pass
            s = run.stats
            if s and watch.first_frame is not None:
                ran = stopped - watch.first_frame
                f["steps"] = s.get("steps", 0) / ran
                f["own_fps"] = s.get("frames", 0) / ran
                read = s.get("samples_read", 0) + s.get("samples_skipped", 0)
                f["skipped"] = s.get("samples_skipped", 0) / read if read else None
                lat = s.get("latency_ms")
                if isinstance(lat, dict):
                    f["p50"], f["p99"] = lat.get("median"), lat.get("p99")
                f["path"] = s.get("present_path")
        return run
    except (OSError, subprocess.SubprocessError, RuntimeError) as e:
        run.why = str(e)[:80]
        return run
    finally:
        stop(run.proc)
        if watch:
            watch.close()
        stop(xvfb)


def live(with_projectm, baseline):
    if shutil.which("Xvfb") is None or shutil.which("xdotool") is None or shutil.which("pulseaudio") is None:
        row("live", "n/a", "", "", "(Xvfb, xdotool or pulseaudio missing)")
        return
    try:
        import Xlib.ext.damage  # noqa: F401
    except ImportError:
        row("live", "n/a", "", "", "(python3-xlib missing)")
        return
    # A mode named brings its build before along (with --baseline): a name
    # with a comma in it could not be given in a comma-separated list.
    subjects = [s for s in subject_list(with_projectm, baseline)
                if not SUBJECTS or s[0] in SUBJECTS or s[0].replace(", before", "") in SUBJECTS]
    if not subjects:
        row("live", "n/a", "", "", "(no subject named in --subjects)")
        return
    units = schedule_units(subjects)
    spells = sum(len(u) for u in units)
    log("live: %d rounds of %d spells, %.0f s each, one program at a time" % (LIVE_ROUNDS, spells, LIVE_SECONDS))
    busy0 = host_busy()
    pulse = Pulse()
    rounds = []
    idle = []
    try:
        for i in range(LIVE_ROUNDS):
            # Interleaved: each round starts one unit further along the list,
            # and every other round takes each unit's spells the other way
            # round, so that a host that drifts favours neither side of a pair.
            order = units[i % len(units):] + units[:i % len(units)]
            results = {}
            for unit in order:
                for name, starter in (unit if i % 2 == 0 else unit[::-1]):
                    log("round %d: %s" % (i + 1, name))
                    results[name] = measure(name.split("|")[0], starter, pulse)
            idle += [x.fig.get("sound_idle") for x in results.values() if x.fig.get("sound_idle") is not None]
            rounds.append(results)
    finally:
        pulse.close()
    host = host_line(busy0, host_busy(), "live rounds")
    # Each program's share of the sound server: what it costs beyond the player's
    # (the median of the player-alone spells before every subject of the same
    # round: a single spell is too noisy, and the host drifts between rounds).
    for results in rounds:
        base = med([x.fig.get("sound_idle") for x in results.values()])
        for x in results.values():
            if base is not None and x.fig.get("sound") is not None:
                x.fig["sound_net"] = max(0.0, x.fig["sound"] - base)
    report_live(rounds, [n for n, _ in subjects], idle, host)


def schedule_units(subjects):
    """The spells of a round, in units measured back to back: each of our
    modes with the build before it (when there is one) and a cava spell of
    its own ("cava|clouds"...), so that every ratio to a peer is taken
    between spells a few seconds apart rather than across the round, on a
    host whose speed drifts by tens of per cent in minutes. The others (the
    floor loop, projectM, cava alone) are units of one."""
    by_name = dict(subjects)
    units, paired_cava = [], False
    for mode in ("clouds", "default", "colour shift"):
        if mode not in by_name:
            continue
        unit = [(mode, by_name[mode])]
        if mode + ", before" in by_name:
            unit.append((mode + ", before", by_name[mode + ", before"]))
        if "cava" in by_name:
            unit.append(("cava|" + mode, by_name["cava"]))
            paired_cava = True
        units.append(unit)
    for name, starter in subjects:
        if name not in ("clouds", "default", "colour shift") and not name.endswith(", before") and \
                not (name == "cava" and paired_cava):
            units.append([(name, starter)])
    return units


def runs_of(results, name):
    """The runs of one subject in one round: cava has one beside each mode."""
    return [x for k, x in results.items() if k == name or k.startswith(name + "|")]


def fig_of(results, name):
    return results[name].fig if name in results else {}


def total(f, with_sound=True):
    parts = [f.get("program"), f.get("term") or 0, f.get("x")]
    if not f:
        return None
    if with_sound:
        parts.append(f.get("sound_net"))
    return None if None in parts else sum(parts)


live_table = []


def report_live(rounds, names, idle, host):
    def values(name, key):
        return [x.fig.get(key) for r in rounds for x in runs_of(r, name)]

    def why(name):
        reasons = [x.why for r in rounds for x in runs_of(r, name) if x.why]
        return reasons[0] if reasons else None

    def per_round_ratio(a, b, fn):
        # Against b's spell beside a where there is one.
        out = []
        for r in rounds:
            partner = b + "|" + a if b + "|" + a in r else b
            if a in r and partner in r:
                x, y = fn(r[a].fig), fn(r[partner].fig)
                if x is not None and y:
                    out.append(x / y)
        return med(out)

    labels = {"clouds": "ours, clouds", "default": "ours, default", "colour shift": "ours, colour shift (start)",
              "floor": "floor loop (surface, changed runs)", "cava": "cava in xterm 120x40",
              "projectM": "projectM SDL", "clouds, before": "before: clouds", "default, before": "before: default",
              "colour shift, before": "before: colour shift"}
    for n in names:
        if all(not x.fig for r in rounds for x in runs_of(r, n)):
            live_table.append((labels[n], "n/a: " + (why(n) or "not measured")))
            continue
        pct = lambda k: fmt_pct(med(values(n, k)))
        live_table.append((labels[n], pct("program"), pct("term") if n == "cava" else "-", pct("x"), pct("sound_net"),
                           fmt_pct(med([total(x.fig) for r in rounds for x in runs_of(r, n)])),
                           fmt(med(values(n, "fps"))) + (" / %s" % fmt(med(values(n, "own_fps")))
                                                         if med(values(n, "own_fps")) else ""),
                           fmt(med(values(n, "steps"))) if med(values(n, "steps")) else "-",
                           fmt(med(values(n, "wake"))) + (" + %s" % fmt(med(values(n, "term_wake")))
                                                          if n == "cava" else ""),
                           fmt(med(values(n, "p99"))) if med(values(n, "p99")) else "-",
                           fmt(med(values(n, "first_frame_ms"))) if n not in ("cava",) else "-"))
    # The goals, each as a ratio within a round.
    for n, limit in (("clouds", 1.0), ("default", 1.0), ("colour shift", 1.1)):
        if n not in names or "cava" not in names:
            continue
        r = per_round_ratio(n, "cava", total)
        row("live total vs cava's total, %s" % n, fmt_pct(med([total(fig_of(x, n)) for x in rounds])),
            fmt_pct(med([total(fig_of(x, "cava|" + n) or fig_of(x, "cava")) for x in rounds])), fmt(r),
            "<= %.1f" % limit + ("" if r is None else (" ok" if r <= limit else " MISSED")))
    for n in ("clouds", "default", "colour shift"):
        if n not in names:
            continue
        r = per_round_ratio(n, "floor", lambda f: total(f, False))
        row("live program + X vs the floor loop's, %s" % n,
            fmt_pct(med([total(fig_of(x, n), False) for x in rounds])),
            fmt_pct(med([total(fig_of(x, "floor"), False) for x in rounds])), fmt(r), "")
    for n in ("clouds", "default", "colour shift"):
        if n + ", before" not in names:
            break
        r = per_round_ratio(n, n + ", before", lambda f: total(f, False))
        row("live program + X vs before, %s" % n, fmt_pct(med([total(fig_of(x, n), False) for x in rounds])),
            fmt_pct(med([total(fig_of(x, n + ", before"), False) for x in rounds])), fmt(r),
            "<= 0.8" + ("" if r is None else (" ok" if r <= 0.8 else " MISSED")))
    for n in ("clouds", "default", "colour shift"):
        if n not in names:
            continue
        # A ratio of the medians, not a median of ratios: a spell's share is a
        # small difference of two noisy figures (the server's cost moves by
        # more than a program's share between spells), so the ratio of two
        # spells is as likely 0.3 as 3.
        ours_share, cava_share = med(values(n, "sound_net")), med(values("cava", "sound_net"))
        r = ours_share / cava_share if ours_share is not None and cava_share else None
        row("sound server's share vs cava's (medians), %s" % n, fmt_pct(ours_share), fmt_pct(cava_share), fmt(r),
            "<= 1" + ("" if r is None else (" ok" if r <= 1 else " MISSED")))
    for n in ("clouds", "default", "colour shift"):
        if n not in names:
            continue
        p99 = med(values(n, "p99"))
        row("latency sound -> screen p99 (median), %s (ms)" % n,
            "%s (%s)" % (fmt(p99), fmt(med(values(n, "p50")))), "", "",
            "<= 27" + ("" if p99 is None or n == "colour shift" else (" ok" if p99 <= 27 else " MISSED")))
        w = med(values(n, "wake"))
        row("wake-ups a second, %s" % n, fmt(w), fmt(med(values("floor", "wake"))) + " floor", "",
            "<= 150" + ("" if w is None else (" ok" if w <= 150 else " MISSED")))
        sk = med(values(n, "skipped"))
        row("samples skipped, %s" % n, "n/a" if sk is None else "%.1f%%" % (100 * sk), "", "", "")
    up = med([x.fig.get("first_frame_ms") for r in rounds for n, x in r.items() if n in ("clouds", "default", "colour shift")])
    fl = med(values("floor", "first_frame_ms"))
    r = per_round_ratio("colour shift", "floor", lambda f: f.get("first_frame_ms"))
    row("start-up, exec to first frame shown (ms)", fmt(up), fmt(fl) + " floor", fmt(r), "")
    if "colour shift, before" in names:
        before = [x.fig.get("first_frame_ms") for r in rounds for n, x in r.items() if n.endswith(", before")]
        row("start-up, exec to first frame shown, vs before (ms)", fmt(up), fmt(med(before)) + " before",
            fmt(up / med(before) if up and med(before) else None), "<= 1")
    upm = med([x.fig.get("map_ms") for r in rounds for n, x in r.items() if n in ("clouds", "default", "colour shift")])
    row("start-up, exec to window mapped (ms)", fmt(upm), fmt(med(values("floor", "map_ms"))) + " floor", "", "")
    paths = sorted({x.fig.get("path") for r in rounds for x in r.values() if x.fig.get("path")})
    notes.append("live: present path %s; the sound server with the player alone: %s %% of a core (median of every spell before a subject; each round's own median is subtracted in the sound server's column); %s"
                 % (", ".join(paths) or "n/a", fmt_pct(med(idle)), host))


# --- 5. Profile ---------------------------------------------------------------
profile_lines = []


def profile():
    if shutil.which("perf") is None:
        notes.append("no perf: profile skipped")
        return
    log("profile of the headless hot path")
    data = os.path.join(TMP, "perf.data")
    r = subprocess.run(["perf", "record", "-F", "20000", "-o", data, "--", PROGRAM, "--headless", "--input",
                        os.path.join(TMP, "in.wav"), "--keys", KEYS], capture_output=True, text=True, cwd=TMP,
                       timeout=60)
    if r.returncode != 0:
        notes.append("perf record failed: " + r.stderr.strip()[-80:])
        return
    rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", "symbol", "-q"],
                         capture_output=True, text=True, timeout=60)
    lines = [l.rstrip() for l in rep.stdout.splitlines() if l.strip()][:10]
    profile_lines.extend(re.sub(r"\s+-\s+-\s*$", "", l) for l in lines)


def print_table(header, body):
    widths = [max(len(str(r[i])) if i < len(r) else 0 for r in body + [header]) for i in range(len(header))]
    print(" | ".join(h.ljust(widths[i]) for i, h in enumerate(header)))
    print("-+-".join("-" * w for w in widths))
    for r in body:
        print(" | ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)))


def main():
    global ROUNDS, LIVE_ROUNDS, LIVE_SECONDS, TMP, BASELINE, SUBJECTS
    parser = argparse.ArgumentParser(description="The benchmarks in one command.")
    parser.add_argument("--quick", action="store_true", help="one round of everything")
    parser.add_argument("--rounds", type=int, help="rounds of each figure (default 3, live 5)")
    parser.add_argument("--only", default=",".join(SECTIONS), help="sections to run: " + ",".join(SECTIONS))
    parser.add_argument("--seconds", type=float, default=LIVE_SECONDS, help="live measuring time a program")
    parser.add_argument("--no-projectm", action="store_true", help="leave projectM out of the live rounds")
    parser.add_argument("--no-build", action="store_true", help="measure what build-bench/ holds")
    parser.add_argument("--subjects", metavar="NAMES",
                        help="live subjects, comma-separated, from: clouds, default, colour shift, floor, cava, "
                             "projectM (with --baseline, each mode named is measured beside the build before too); default all")
    parser.add_argument("--baseline", metavar="PROGRAM",
                        help="another build of the program, measured live beside this one (e.g. an earlier commit)")
    args = parser.parse_args()
    ROUNDS = args.rounds or (1 if args.quick else 3)
    LIVE_ROUNDS = args.rounds or (1 if args.quick else LIVE_ROUNDS)
    LIVE_SECONDS = max(2.0, args.seconds)
    only = [s for s in args.only.split(",") if s]
    unknown = [s for s in only if s not in SECTIONS]
    if unknown or ROUNDS < 1:
        parser.error("unknown section %s" % ",".join(unknown) if unknown else "--rounds must be at least 1")
    if not args.no_build:
        install_missing()
        if not build():
            print("bench: the bench preset does not build; nothing measured", file=sys.stderr)
            return 1
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    # Bounded whatever happens: a hang ends the run, and cleanup ends what it started.
    signal.signal(signal.SIGALRM, on_signal)
    signal.alarm(int(900 + LIVE_ROUNDS * 12 * (LIVE_SECONDS + 8)))  # up to 12 live spells a round
    TMP = tempfile.mkdtemp(prefix="kaleido-bench-")
    BASELINE = args.baseline and os.path.abspath(args.baseline)
    if args.subjects:
        SUBJECTS = [n.strip() for n in args.subjects.split(",") if n.strip()]
    status = 0
    try:
        write_inputs()
        for section in SECTIONS:
            if section in only:
                if section == "live":
                    live(not args.no_projectm, BASELINE)
                else:
                    globals()[section]()
    except SystemExit as e:
        status = e.code if isinstance(e.code, int) else 1
    finally:
        cleanup()

    print()
    print_table(("figure", "ours", "peer", "ratio", "target"), rows)
    if live_table:
        print()
        print("live, %% of one core, medians of %d rounds of %.0f s (Xvfb 1280x1024, 60 fps, all capturing one "
              "PulseAudio null sink's monitor):" % (LIVE_ROUNDS, LIVE_SECONDS))
        print_table(("subject", "program", "terminal", "X server", "sound server (net)", "total", "fps (XDamage / own)",
                     "steps/s", "wake-ups/s", "p99 ms", "1st frame ms"), live_table)
    print()
    cpu = platform.processor() or platform.machine()
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    print("host: %d CPUs (%s), load %s; rounds: %d (live %d); ratios are medians of per-round ratios, live ones "
          "between spells back to back" % (os.cpu_count(), cpu, " ".join("%.1f" % x for x in os.getloadavg()), ROUNDS,
                                            LIVE_ROUNDS))
    for n in notes:
        print("note: " + n)
    if profile_lines:
        print()
        print("profile, headless run through all modes (perf, self time):")
        for l in profile_lines:
            print("  " + l)
    return status


if __name__ == "__main__":
    sys.exit(main())
