"""Where the bench finds what it measures, its fixed settings, and one run's
own settings and results (Bench), which every section is handed."""
import contextlib
import os
import shutil
import subprocess
import sys
import time

from procs import Processes
from report import Report

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
PROGRAM = os.path.join(BUILD, "kaleidoscope")
MICRO = os.path.join(BUILD, "bench", "kaleido_micro_bench")
FLOOR = os.path.join(BUILD, "bench", "floor_present_sdl")
SECTIONS = ("micro", "headless", "record", "export", "startup", "live", "pipewire", "profile")
# Every mode, both adjustments, and back to clouds.
KEYS = "10=a,20=c,30=b,35=f3,35=up,40=f2,40=down,50=a"
# The commands of the peers and tools; tools/setup --bench installs them.
TOOLS = ("cava", "ffmpeg", "projectM-pulseaudio", "Xvfb", "xdotool", "xterm", "pulseaudio", "pacat", "perf", "cmake")

ROUNDS = 3
LIVE_ROUNDS = 5  # the live figures are the noisiest: a goal is decided by one run
LIVE_SECONDS = 8.0
PIPEWIRE_SECONDS = 10.0  # a spell of the PipeWire graph's share
WARM_SECONDS = 1.5
IDLE_SECONDS = 2.0
# Every process a timed section starts (the subject, its terminal, the X and
# sound servers, the player) runs on these cores, when the host has them;
# KALEIDO_BENCH_CORES=FIRST-LAST moves them (two benches on one host).
def _cores():
    first, _, last = os.environ.get("KALEIDO_BENCH_CORES", "0-3").partition("-")
    try:
        return tuple(range(int(first), int(last or first) + 1))
    except ValueError:
        sys.exit("KALEIDO_BENCH_CORES must be FIRST-LAST, e.g. 4-7")


CORES = _cores()
CORES_TEXT = "%d-%d" % (CORES[0], CORES[-1])


@contextlib.contextmanager
def on_measuring_cores():
    """The bench on CORES while the block runs: what it starts inherits them."""
    mask = os.sched_getaffinity(0)
    if (os.cpu_count() or 1) >= len(CORES):
        os.sched_setaffinity(0, set(CORES))
    try:
        yield
    finally:
        os.sched_setaffinity(0, mask)


def log(text):
    print("== " + text, file=sys.stderr, flush=True)


class Bench:
    """One run: how many rounds, how long a live spell, the build measured
    beside this one, the live subjects asked for, the scratch folder, the
    processes started and the results."""

    def __init__(self, rounds, live_rounds, live_seconds, tmp, baseline=None, subjects=None, player_latency=None,
                 pipewire_seconds=PIPEWIRE_SECONDS):
        self.rounds = rounds
        self.live_rounds = live_rounds
        self.live_seconds = live_seconds
        self.pipewire_seconds = pipewire_seconds
        self.tmp = tmp
        self.baseline = baseline  # another build of the program, measured beside this one
        self.subjects = subjects  # the live subjects to measure (all when None)
        self.player_latency = player_latency  # ms the player asks of the server; None: its default buffering
        self.procs = Processes()
        self.report = Report()

    def path(self, name):
        return os.path.join(self.tmp, name)


def report_missing_tools():
    """Names the peers and tools that are not installed: their rows say n/a."""
    missing = [cmd for cmd in TOOLS if shutil.which(cmd) is None]
    if not os.path.exists("/usr/include/benchmark/benchmark.h"):
        missing.append("Google Benchmark's headers")
    if not os.path.exists("/usr/bin/time"):
        missing.append("/usr/bin/time")
    if missing:
        log("not installed: %s (bash tools/setup --bench installs them)" % ", ".join(missing))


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
