#!/usr/bin/env python3
# The measuring half of the benchmarks: bench/run.sh installs and builds, then
# runs this with the source folder, the build folder and the number of rounds.
import json, math, os, re, resource, shutil, signal, statistics, subprocess, sys, tempfile, time, wave, struct

ROOT, BUILD, ROUNDS = sys.argv[1], sys.argv[2], int(sys.argv[3])
PROGRAM = os.path.join(BUILD, "kaleidoscope")
MICRO = os.path.join(BUILD, "bench", "kaleido_micro_bench")
FLOOR = os.path.join(BUILD, "bench", "floor_present_sdl")
TMP = tempfile.mkdtemp(prefix="kaleido-bench-")
CLK_TCK = os.sysconf("SC_CLK_TCK")
LIVE_SECONDS = 10.0
# Every mode, both adjustments, and back to clouds.
KEYS = "10=a,20=c,30=b,35=f3,35=up,40=f2,40=down,50=a"

started = []       # Popen objects we own, killed at the end
tmux_sockets = []  # private tmux servers we own
rows = []          # (figure, ours, peer, ratio, target)
notes = []


def log(text):
    print("== " + text, file=sys.stderr, flush=True)


def close_tmux(sock):
    """Ends our private tmux server and removes its socket, which it leaves behind."""
    info = subprocess.run(["tmux", "-L", sock, "display-message", "-p", "#{pid} #{socket_path}"],
                          capture_output=True, text=True).stdout.split(None, 1)
    subprocess.run(["tmux", "-L", sock, "kill-server"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    path = info[1].strip() if len(info) == 2 else \
        os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), "tmux-%d" % os.getuid(), sock)
    deadline = time.monotonic() + 3
    while info and time.monotonic() < deadline and os.path.exists("/proc/" + info[0]):
        time.sleep(0.05)
    try:
        os.unlink(path)
    except OSError:
        pass


def cleanup():
    for sock in tmux_sockets:
        close_tmux(sock)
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
    shutil.rmtree(TMP, ignore_errors=True)


def on_signal(signum, frame):
    raise SystemExit(128 + signum)


signal.signal(signal.SIGTERM, on_signal)
signal.signal(signal.SIGINT, on_signal)


def spawn(cmd, **kw):
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("stdout", subprocess.DEVNULL)
    kw.setdefault("stderr", subprocess.DEVNULL)
    p = subprocess.Popen(cmd, start_new_session=True, **kw)
    started.append(p)
    return p


def stop(p, sig=signal.SIGTERM, grace=5.0):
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
    """Runs cmd to its end: (wall seconds, CPU seconds of it and its children, exit status)."""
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
    return wall, usage.ru_utime + usage.ru_stime, p.returncode


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK
    except (OSError, IndexError, ValueError):
        return None


def context_switches(pid):
    """Voluntary and forced context switches of every thread of the process: its wake-ups."""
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


def threads(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return None


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v, unit="", digits=3):
    if v is None:
        return "n/a"
    if abs(v) >= 100:
        text = "%.0f" % v
    else:
        text = "%.*g" % (digits, v)
    return text + unit


def fmt_pct(v):
    return "n/a" if v is None else "%.1f%%" % (100 * v)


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
    mono48 = bytes(one) * 12  # 60 s
    with wave.open(os.path.join(TMP, "in.wav"), "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate); w.writeframes(mono48)
    with open(os.path.join(TMP, "in48.raw"), "wb") as f:
        f.write(mono48)
    rate = 44100
    two = bytearray()
    for i in range(rate * 5):
        s = struct.pack("<h", int(music(i / rate) * 30000))
        two += s + s
    with open(os.path.join(TMP, "in44s.raw"), "wb") as f:
        f.write(bytes(two) * 12)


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
    results = {}
    for label, keys in (("all modes", KEYS), ("clouds", "0=a")):
        walls, cpus = [], []
        for _ in range(max(5, 2 * ROUNDS + 1)):
            wall, cpu, status = timed([PROGRAM, "--headless", "--input", wav, "--keys", keys], cwd=TMP)
            if status != 0:
                row("headless 60 s, " + label, "n/a", "", "", "(exit %d)" % status)
                break
            walls.append(wall); cpus.append(cpu)
        else:
            speed = 60.0 / med(walls)
            results[label] = speed
            row("headless 60 s, %s (x real time)" % label, fmt(speed, "x"), "", "",
                ">= 500x" + (" ok" if speed >= 500 else " MISSED"))


# --- 3. Frames out, headless ------------------------------------------------
def ffmpeg_version():
    try:
        out = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout
        return out.split()[2]
    except (OSError, IndexError):
        return None


def record():
    log("recordings against ffmpeg")
    wav = os.path.join(TMP, "in.wav")
    sink = os.path.join(TMP, "null.y4m")
    os.symlink("/dev/null", sink)  # written in place: the recorder leaves devices alone
    version = ffmpeg_version()
    version = version and re.sub(r"-.*", "", version)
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
    rounds = ROUNDS
    ours_w, ff_w, ratios_w, ratios_c, ours_c, ff_c = [], [], [], [], [], []
    for _ in range(rounds):
        ow, oc, os_ = timed(ours_cmd + [sink], cwd=TMP)
        fw, fc, fs = timed(ff_cmd + ["/dev/null"], cwd=TMP)
        if os_ != 0 or fs != 0:
            notes.append("a recording round failed (ours %d, ffmpeg %d)" % (os_, fs))
            continue
        ours_w.append(ow); ff_w.append(fw); ours_c.append(oc); ff_c.append(fc)
        ratios_w.append(fw / ow); ratios_c.append(fc / oc)
    if not ratios_w:
        row("record 60 s to /dev/null (s)", "n/a", "n/a", "", "(failed)")
        return
    rw = med(ratios_w)
    row("record 60 s -> /dev/null, wall (s)", fmt(med(ours_w)), fmt(med(ff_w)) + " ffmpeg " + version,
        fmt(rw, "x faster"), ">= 3x" + (" ok" if rw >= 3 else " MISSED"))
    row("record 60 s -> /dev/null, CPU (s)", fmt(med(ours_c)), fmt(med(ff_c)), fmt(med(ratios_c), "x less"), "")

    # Into a pipe that a reader drains.
    stdout_probe = subprocess.run(ours_cmd + ["/dev/stdout", "--frames", "2"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True, cwd=TMP)
    if stdout_probe.returncode == 0:
        target = "/dev/stdout"
        pipe_label = "/dev/stdout"
    else:
        notes.append("--record /dev/stdout: " + stdout_probe.stderr.strip().splitlines()[-1].replace("kaleidoscope: ", "") +
                     "; the pipe rows use a named FIFO ending in .y4m instead")
        target = os.path.join(TMP, "pipe.y4m")
        os.mkfifo(target)
        pipe_label = "FIFO"
    ours_p, ff_p, ratios_p = [], [], []
    for _ in range(rounds):
        if target == "/dev/stdout":
            cmd = ["bash", "-c", 'exec "$@" | cat >/dev/null', "x"] + ours_cmd + [target]
        else:
            cmd = ["bash", "-c", 'cat "$1" >/dev/null & shift; "$@"; s=$?; wait; exit $s', "x", target] + \
                  ours_cmd + [target]
        ow, _, os_ = timed(cmd, cwd=TMP)
        fw, _, fs = timed(["bash", "-c", 'exec "$@" pipe:1 | cat >/dev/null', "x"] + ff_cmd, cwd=TMP)
        if os_ == 0 and fs == 0:
            ours_p.append(ow); ff_p.append(fw); ratios_p.append(fw / ow)
    if ratios_p:
        r = med(ratios_p)
        row("record 60 s -> %s | cat, wall (s)" % pipe_label, fmt(med(ours_p)), fmt(med(ff_p)) + " ffmpeg",
            fmt(r, "x faster"), ">= 3x" + (" ok" if r >= 3 else " MISSED"))
    else:
        row("record 60 s -> pipe", "n/a", "", "", "(failed)")


# --- 4. Live ------------------------------------------------------------------
def start_xvfb():
    read_fd, write_fd = os.pipe()
    p = spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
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


def wait_window(display, name, proc, timeout=15.0):
    """Polls for a visible window of that name; the window id or None."""
    env = dict(os.environ, DISPLAY=display)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                           capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.strip():
            return r.stdout.split()[0]
        time.sleep(0.005)
    return None


class Subject:
    def __init__(self, name):
        self.name = name
        self.proc = None
        self.xvfb = None
        self.display = None
        self.startup = None
        self.why = None
        self.extra_pids = []  # pids whose CPU counts with the subject (cava's terminal)
        self.cpu = None
        self.xcpu = None
        self.helper_cpu = None
        self.stderr_path = None
        self.wakeups = None
        self.threads = None


def live_env(display):
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11")
    env.pop("WAYLAND_DISPLAY", None)
    return env


def start_ours(s):
    s.xvfb, s.display = start_xvfb()
    if s.xvfb is None:
        s.why = "Xvfb did not start"; return
    env = live_env(s.display)
    # The capture device is SDL's disk driver reading 48 kHz mono at its own real-time pace.
    env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILEIN=os.path.join(TMP, "in48.raw"))
    s.stderr_path = os.path.join(TMP, "ours.%d.err" % time.monotonic_ns())
    t0 = time.perf_counter()
    s.proc = spawn([PROGRAM, "--stats"], env=env, cwd=TMP, stderr=open(s.stderr_path, "w"))
    w = wait_window(s.display, "^kaleidoscope$", s.proc)
    if w is None:
        s.why = "no window: " + open(s.stderr_path).read().strip()[-80:]; return
    s.startup = time.perf_counter() - t0
    xenv = dict(os.environ, DISPLAY=s.display)
    subprocess.run(["xdotool", "windowfocus", "--sync", w], env=xenv, timeout=5)
    subprocess.run(["xdotool", "key", "a"], env=xenv, timeout=5)


def start_floor(s):
    s.xvfb, s.display = start_xvfb()
    if s.xvfb is None:
        s.why = "Xvfb did not start"; return
    t0 = time.perf_counter()
    s.proc = spawn([FLOOR, str(LIVE_SECONDS + 40)], env=live_env(s.display))
    if wait_window(s.display, "^floor_present_sdl$", s.proc) is None:
        s.why = "no window"; return
    s.startup = time.perf_counter() - t0


def start_projectm(s):
    if shutil.which("projectMSDL") is None:
        s.why = "projectMSDL is not installed"; return
    s.xvfb, s.display = start_xvfb()
    if s.xvfb is None:
        s.why = "Xvfb did not start"; return
    home = os.path.join(TMP, "pmhome")
    os.makedirs(os.path.join(home, ".projectM"), exist_ok=True)
    conf = open("/usr/share/projectM/config.inp").read() if os.path.exists("/usr/share/projectM/config.inp") \
        else "Preset Path = /usr/share/projectM/presets\n"
    conf = re.sub(r"(?m)^FPS\s*=.*$", "FPS = 60", conf)
    conf = re.sub(r"(?m)^Window Width\s*=.*$", "Window Width = 640", conf)
    conf = re.sub(r"(?m)^Window Height\s*=.*$", "Window Height = 480", conf)
    open(os.path.join(home, ".projectM", "config.inp"), "w").write(conf)
    env = live_env(s.display)
    env.update(HOME=home, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILEIN=os.path.join(TMP, "in48.raw"))
    s.stderr_path = os.path.join(TMP, "projectm.err")
    t0 = time.perf_counter()
    s.proc = spawn(["projectMSDL"], env=env, cwd=home, stdout=open(s.stderr_path, "w"), stderr=subprocess.STDOUT)
    if wait_window(s.display, "projectM", s.proc, timeout=30) is None:
        s.why = "no window: " + open(s.stderr_path).read().strip()[-80:].replace("\n", " "); return
    s.startup = time.perf_counter() - t0


def start_cava(s):
    if shutil.which("cava") is None or shutil.which("tmux") is None:
        s.why = "cava or tmux is not installed"; return
    d = os.path.join(TMP, "cava")
    os.makedirs(d, exist_ok=True)
    fifo = os.path.join(d, "fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    with open(os.path.join(d, "config"), "w") as f:
        f.write("[general]\nframerate = 60\n[input]\nmethod = fifo\nsource = %s\nsample_rate = 44100\n"
                "[output]\nmethod = ncurses\n" % fifo)
    # 44.1 kHz 16-bit stereo into the FIFO at the real-time rate, 10 ms at a time.
    feeder = ("import sys, time\n"
              "data = open(sys.argv[1], 'rb').read(); out = open(sys.argv[2], 'wb', buffering=0)\n"
              "chunk = 441 * 4; t0 = time.monotonic(); n = 0\n"
              "try:\n"
              "    while True:\n"
              "        at = (n * chunk) % len(data); out.write(data[at:at + chunk]); n += 1\n"
              "        d = t0 + n * 0.01 - time.monotonic()\n"
              "        if d > 0: time.sleep(d)\n"
              "except (BrokenPipeError, KeyboardInterrupt): pass\n")
    s.feeder = spawn([sys.executable, "-c", feeder, os.path.join(TMP, "in44s.raw"), fifo])
    sock = "kaleido-bench-%d" % os.getpid()
    tmux_sockets.append(sock)
    t0 = time.perf_counter()
    r = subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "40",
                        "exec cava -p " + os.path.join(d, "config")], capture_output=True, text=True)
    if r.returncode != 0:
        s.why = "tmux: " + r.stderr.strip()[:60]; return
    pane = subprocess.run(["tmux", "-L", sock, "list-panes", "-F", "#{pane_pid}"], capture_output=True, text=True)
    server = subprocess.run(["tmux", "-L", sock, "display-message", "-p", "#{pid}"], capture_output=True, text=True)
    try:
        s.pid = int(pane.stdout.split()[0])
        s.server_pid = int(server.stdout.split()[0])
    except (ValueError, IndexError):
        s.why = "no tmux pane"; return
    time.sleep(0.5)
    try:
        comm = open("/proc/%d/comm" % s.pid).read().strip()
    except OSError:
        comm = ""
    if comm != "cava":
        s.why = "cava did not start"; return
    s.startup = None  # a terminal program: no window to wait for


def pid_of(s):
    if s.name == "cava":
        return getattr(s, "pid", None)
    return s.proc.pid if s.proc else None


def live_round(index):
    subjects = {n: Subject(n) for n in ("ours", "floor", "projectM", "cava")}
    starters = {"ours": start_ours, "floor": start_floor, "projectM": start_projectm, "cava": start_cava}
    for n, s in subjects.items():
        try:
            starters[n](s)
        except (OSError, subprocess.SubprocessError) as e:
            s.why = str(e)[:80]
    time.sleep(1.0)  # past start-up
    active = [s for s in subjects.values() if s.why is None]
    before = {s.name: (cpu_seconds(pid_of(s)), cpu_seconds(s.xvfb.pid) if s.xvfb else None,
                       cpu_seconds(s.server_pid) if s.name == "cava" else None) for s in active}
    switches = {s.name: context_switches(pid_of(s)) for s in active}
    t0 = time.perf_counter()
    time.sleep(LIVE_SECONDS)
    for s in active:
        later = context_switches(pid_of(s))
        if later is not None and switches[s.name] is not None:
            s.wakeups = (later - switches[s.name]) / LIVE_SECONDS
        s.threads = threads(pid_of(s))
    after = {s.name: (cpu_seconds(pid_of(s)), cpu_seconds(s.xvfb.pid) if s.xvfb else None,
                      cpu_seconds(s.server_pid) if s.name == "cava" else None) for s in active}
    elapsed = time.perf_counter() - t0
    for s in active:
        b, a = before[s.name], after[s.name]
        if b[0] is None or a[0] is None:
            s.why = "ended during the measurement"
            continue
        s.cpu = (a[0] - b[0]) / elapsed
        if b[1] is not None and a[1] is not None:
            s.xcpu = (a[1] - b[1]) / elapsed
        if b[2] is not None and a[2] is not None:
            s.helper_cpu = (a[2] - b[2]) / elapsed
    # Ours leaves through its own shut-down (SIGTERM means Esc) and prints its stats.
    ours = subjects["ours"]
    stats = None
    if ours.proc is not None:
        stop(ours.proc, signal.SIGTERM, grace=10)
        try:
            for line in open(ours.stderr_path):
                if line.startswith("{"):
                    stats = json.loads(line)
        except (OSError, ValueError):
            pass
    for s in subjects.values():
        if s.proc is not None:
            stop(s.proc)
        if getattr(s, "feeder", None) is not None:
            stop(s.feeder)
        if s.xvfb is not None:
            stop(s.xvfb)
    for sock in list(tmux_sockets):
        close_tmux(sock)
        tmux_sockets.remove(sock)
    return subjects, stats


def live():
    if shutil.which("Xvfb") is None or shutil.which("xdotool") is None:
        row("live CPU", "n/a", "", "", "(Xvfb or xdotool missing)")
        return
    log("live window, %d rounds of %.0f s" % (ROUNDS, LIVE_SECONDS))
    rounds = [live_round(i) for i in range(ROUNDS)]
    def values(name, attr):
        return [getattr(r[0][name], attr) for r in rounds]
    def ratios(a, b, attr_a="cpu", attr_b="cpu"):
        out = []
        for subjects, _ in rounds:
            x, y = getattr(subjects[a], attr_a), getattr(subjects[b], attr_b)
            if x is not None and y:
                out.append(x / y)
        return med(out)
    def why(name):
        reasons = [r[0][name].why for r in rounds if r[0][name].why]
        return reasons[0] if reasons else None
    ours = med(values("ours", "cpu"))
    for peer, label, target, ok in (("floor", "floor loop", "<= 1.25", lambda r: r <= 1.25),
                                    ("cava", "cava 0.7.4", "<= 1", lambda r: r <= 1.0),
                                    ("projectM", "projectMSDL", "< 0.05", lambda r: r < 0.05)):
        peer_cpu = med(values(peer, "cpu"))
        r = ratios("ours", peer)
        if peer_cpu is None:
            row("live CPU vs %s (%% core)" % label, fmt_pct(ours), "n/a", "",
                "(%s)" % (why(peer) or "not measured"))
            continue
        row("live CPU vs %s (%% core)" % label, fmt_pct(ours), fmt_pct(peer_cpu),
            fmt(r), target + (" ok" if r is not None and ok(r) else " MISSED"))
    cava_term = med(values("cava", "helper_cpu"))
    ours_x = med(values("ours", "xcpu"))
    if cava_term is not None and ours:
        row("live CPU + display server vs cava + tmux", fmt_pct(ours + (ours_x or 0)),
            fmt_pct(med(values("cava", "cpu")) + cava_term),
            fmt(med([(r[0]["ours"].cpu + (r[0]["ours"].xcpu or 0)) / (r[0]["cava"].cpu + r[0]["cava"].helper_cpu)
                     for r in rounds if r[0]["ours"].cpu and r[0]["cava"].cpu and r[0]["cava"].helper_cpu])),
            "")
    row("Xvfb CPU, ours vs floor (% core)", fmt_pct(ours_x), fmt_pct(med(values("floor", "xcpu"))),
        fmt(ratios("ours", "floor", "xcpu", "xcpu")), "")
    if med(values("projectM", "xcpu")) is not None:
        row("Xvfb CPU, ours vs projectM (% core)", fmt_pct(ours_x),
            fmt_pct(med(values("projectM", "xcpu"))), fmt(ratios("ours", "projectM", "xcpu", "xcpu")), "")
    row("wake-ups per second, ours vs floor", fmt(med(values("ours", "wakeups"))),
        fmt(med(values("floor", "wakeups"))), fmt(ratios("ours", "floor", "wakeups", "wakeups")), "")
    notes.append("threads while running: ours %s, floor %s, projectM %s"
                 % tuple(fmt(med(values(n, "threads"))) for n in ("ours", "floor", "projectM")))
    ours_up = med(values("ours", "startup"))
    for peer in ("floor", "projectM"):
        peer_up = med(values(peer, "startup"))
        if peer_up is None:
            continue
        row("start-up, exec to window shown (ms)", fmt(ours_up and 1000 * ours_up),
            fmt(1000 * peer_up) + " " + peer, fmt(ratios("ours", peer, "startup", "startup")),
            "window, not 1st frame")

    # From ours' own --stats.
    stats = [r[1] for r in rounds if r[1]]
    if stats:
        s0 = stats[-1]
        notes.append("live machine: present path %s, %s frames, %s steps, %s keys read in the last round"
                     % (s0.get("present_path"), s0.get("frames"), s0.get("steps"), s0.get("keys_read")))
        if any(s.get("keys_read", 0) < 2 for s in stats):
            notes.append("a live round read fewer than 2 keys: the clouds mode may not have been reached")
    lat = [s["latency_ms"] for s in stats if isinstance(s.get("latency_ms"), dict)]
    if lat:
        med_ms = med([l.get("median") for l in lat])
        p99 = med([l.get("p99") for l in lat])
        row("latency sound -> screen, median (ms)", fmt(med_ms), "", "", "<= 1 frame + capture period")
        row("latency sound -> screen, p99 (ms)", fmt(p99), "", "", "")
    else:
        row("latency sound -> screen (ms)", "n/a", "", "", "(--stats has no latency_ms)")


# --- Profile ------------------------------------------------------------------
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
    global profile_lines
    profile_lines = [re.sub(r"\s+-\s+-\s*$", "", l) for l in lines]


profile_lines = []
status = 0
try:
    write_inputs()
    micro()
    headless()
    record()
    live()
    profile()
except SystemExit as e:
    status = e.code if isinstance(e.code, int) else 1
finally:
    cleanup()

header = ("figure", "ours", "peer", "ratio", "target")
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
print()
print(" | ".join(h.ljust(widths[i]) for i, h in enumerate(header)))
print("-+-".join("-" * w for w in widths))
for r in rows:
    print(" | ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)))
print()
print("host: %d CPUs, load %s; rounds: %d; ratios are medians of per-round ratios"
      % (os.cpu_count(), " ".join("%.1f" % x for x in os.getloadavg()), ROUNDS))
for n in notes:
    print("note: " + n)
if profile_lines:
    print()
    print("profile, headless run through all modes (perf, self time):")
    for l in profile_lines:
        print("  " + l)
sys.exit(status)
