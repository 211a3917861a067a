"""The sections that need no window: the micro-benchmarks, headless renders,
recordings against ffmpeg and the profile; and the inputs they all play."""
import json
import math
import os
import re
import shutil
import struct
import subprocess
import wave

from arithmetic import fmt, med, ratio, span, verdict
from config import KEYS, MICRO, PROGRAM, log
from procs import host_busy, host_line


# --- Inputs -----------------------------------------------------------------
def music(t):
    env = 0.6 + 0.4 * math.sin(2 * math.pi * 0.5 * t)
    v = env * (0.55 * math.sin(2 * math.pi * 220 * t) +
               0.3 * math.sin(2 * math.pi * 331 * t * (1 + 0.1 * math.sin(t))) +
               0.1 * math.sin(2 * math.pi * 1733 * t) * math.sin(2 * math.pi * 3 * t))
    return max(-1.0, min(1.0, v))


def write_inputs(bench):
    """in.wav: 60 s at 48 kHz mono for the headless runs; in44s.raw: 5 s of
    44.1 kHz stereo for the live rounds' player."""
    rate = 48000
    one = bytearray()
    for i in range(rate * 5):  # five seconds, repeated: the signal loops smoothly enough
        one += struct.pack("<h", int(music(i / rate) * 30000))
    with wave.open(bench.path("in.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(one) * 12)  # 60 s
    rate = 44100
    two = bytearray()
    for i in range(rate * 5):
        s = struct.pack("<h", int(music(i / rate) * 30000))
        two += s + s
    with open(bench.path("in44s.raw"), "wb") as f:
        f.write(bytes(two))


# --- 1. Micro-benchmarks ----------------------------------------------------
def run_micro(bench):
    """The medians of the micro-benchmarks by name, and the run's context; None when it failed."""
    out = bench.path("micro.json")
    reps = bench.rounds + 2
    r = subprocess.run([MICRO, "--benchmark_repetitions=%d" % reps, "--benchmark_report_aggregates_only=true",
                        "--benchmark_min_time=0.1", "--benchmark_out=" + out, "--benchmark_out_format=json"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=240)
    if r.returncode != 0:
        bench.report.row("micro-benchmarks", "n/a", "", "", "(failed: %s)" % r.stderr.strip()[-80:])
        return None, None
    with open(out) as f:
        data = json.load(f)
    medians = {b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
    return medians, data.get("context", {})


def micro(bench):
    log("micro-benchmarks")
    medians, context = run_micro(bench)
    if medians is None:
        return
    row = bench.report.row

    def ns(name):
        b = medians.get(name)
        if b is None:
            return None
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        return b["cpu_time"] * scale

    def us(name):
        v = ns(name)
        return v and v / 1e3

    def per_step(name):
        b = medians.get(name)
        return 1e9 / b["items_per_second"] if b and b.get("items_per_second") else None

    row("step, clouds (ns/step)", fmt(per_step("BM_StepClouds/400000")), "", "", "")
    row("step, default (ns/step)", fmt(per_step("BM_StepDefault/400000")), "", "", "")
    row("step, colour shift (ns/step)", fmt(per_step("BM_StepColshift/400000")), "", "", "incl. palette steps")
    for name, label in (("BM_PointOffset", "pointOffset (ns)"), ("BM_PlotSymmetric", "plotSymmetric (ns)"),
                        ("BM_DrawSlot", "drawSlot, 3 arms (ns)"), ("BM_EraseSlot", "eraseSlot, 3 arms (ns)")):
        row(label, fmt(ns(name)), "", "", "")
    full, argb = ns("BM_FrameConvertFull"), ns("BM_FrameConvertArgbTable")
    row("frame -> YUV 4:4:4, full (us)", fmt(full and full / 1e3), fmt(argb and argb / 1e3) + " argb",
        fmt(ratio(full, argb) if full else None, "x"), "peer: 1 table, 4 B/px")
    for name, label in (("BM_FrameConvertDeltaSamePalette", "frame -> YUV, delta (us)"),
                        ("BM_FrameConvertDeltaKeepsZero", "frame -> YUV, delta+pal (us)")):
        d = ns(name)
        row(label, fmt(d and d / 1e3), fmt(full and full / 1e3) + " full", fmt(ratio(d, full) if d else None, "x"),
            "< 1x")
    row("YUV palette build (us)", fmt(us("BM_BuildYuvPalette")), "", "", "")
    for name, label in (("BM_RotatePalette/1", "rotatePalette 1 step (us)"),
                        ("BM_RotatePalette/127", "rotatePalette 127 steps (us)"),
                        ("BM_RotatePaletteBursts/64", "rotatePalette, 4 bursts (us)")):
        row(label, fmt(us(name)), "", "", "")
    if context.get("library_build_type") == "debug":
        bench.report.note("Google Benchmark reports its own library as a debug build (Debian's package); "
                          "that affects its bookkeeping, not the code measured.")


# --- 2. Headless, no frames -------------------------------------------------
def headless_walls(bench, keys):
    """Wall times of 60 s rendered headless, of this build and (beside each) the
    build before, and the per-run ratios; the exit status of a failed run."""
    wav = bench.path("in.wav")
    walls, before, ratios = [], [], []
    for _ in range(max(5, 2 * bench.rounds + 1)):
        wall, _, _, status = bench.procs.timed([PROGRAM, "--headless", "--input", wav, "--keys", keys], cwd=bench.tmp)
        if status != 0:
            return None, None, None, status
        walls.append(wall)
        if bench.baseline:
            bwall, _, _, bstatus = bench.procs.timed([bench.baseline, "--headless", "--input", wav, "--keys", keys],
                                                     cwd=bench.tmp)
            if bstatus == 0:
                before.append(bwall)
                ratios.append(bwall / wall)
    return walls, before, ratios, 0


def headless(bench):
    log("headless renders")
    busy0 = host_busy()
    for label, keys in (("clouds", "0=a"), ("all modes", KEYS)):
        walls, before, ratios, status = headless_walls(bench, keys)
        if walls is None:
            bench.report.row("headless 60 s, " + label, "n/a", "", "", "(exit %d)" % status)
            continue
        speed = 60.0 / med(walls)
        slow, fast = 60.0 / max(walls), 60.0 / min(walls)
        bench.report.row("headless 60 s, %s (x real time)" % label,
                         "%s (%s-%s)" % (fmt(speed, "x"), fmt(slow), fmt(fast)),
                         fmt(60.0 / med(before), "x before") if before else "", fmt(med(ratios)) if ratios else "",
                         ">= 500x" + verdict(speed, 500, at_most=False) + (", >= 1 before" if ratios else ""))
    bench.report.note(host_line(busy0, host_busy(), "headless runs"))


# --- 3. Frames out, headless ------------------------------------------------
def ffmpeg_version():
    try:
        out = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout
        return re.sub(r"-.*", "", out.split()[2])
    except (OSError, IndexError):
        return None


FFMPEG_SCOPE = ("-filter_complex", "avectorscope=s=640x480:r=60,format=rgb24", "-f", "rawvideo", "-y")


def record_commands(bench):
    wav = bench.path("in.wav")
    ff_cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-i", wav] + list(FFMPEG_SCOPE)
    ours_cmd = [PROGRAM, "--headless", "--input", wav, "--keys", KEYS, "--record"]
    return ours_cmd, ff_cmd


def record_to_null(bench, ours_cmd, ff_cmd, version):
    """Every frame to /dev/null, ours as y4m and ffmpeg's scope as raw rgb24."""
    sink = "/dev/null"  # a device named as itself is written in place, as a y4m stream
    ours_w, ff_w, ratios_w, ratios_c, ours_c, ff_c = [], [], [], [], [], []
    for _ in range(bench.rounds):
        ow, ou, osy, os_ = bench.procs.timed(ours_cmd + [sink], cwd=bench.tmp)
        fw, fu, fsy, fs = bench.procs.timed(ff_cmd + ["/dev/null"], cwd=bench.tmp)
        if os_ != 0 or fs != 0:
            bench.report.note("a recording round failed (ours %d, ffmpeg %d)" % (os_, fs))
            continue
        ours_w.append(ow)
        ff_w.append(fw)
        ours_c.append(ou + osy)
        ff_c.append(fu + fsy)
        ratios_w.append(fw / ow)
        ratios_c.append((fu + fsy) / (ou + osy))
    if not ratios_w:
        bench.report.row("record 60 s to /dev/null (s)", "n/a", "n/a", "", "(failed)")
        return
    rw = med(ratios_w)
    bench.report.row("record 60 s -> /dev/null, wall (s)", fmt(med(ours_w)), fmt(med(ff_w)) + " ffmpeg " + version,
                     fmt(rw, "x faster"), ">= 3x" + verdict(rw, 3, at_most=False))
    bench.report.row("record 60 s -> /dev/null, CPU (s)", fmt(med(ours_c)), fmt(med(ff_c)),
                     fmt(med(ratios_c), "x less"), "")


def record_to_pipe(bench, ours_cmd, ff_cmd):
    """Into a pipe that `cat` drains. The stream is 4:4:4, 640 x 480 x 3 bytes a
    frame, 3.3 GB a minute; ffmpeg's raw rgb24 is the same size, so both pay
    the kernel for the same copies, and the CPU split shows how much."""
    ours_p, ff_p, ratios_p, ours_sys, ours_cpu, ff_sys, ff_cpu = [], [], [], [], [], [], []
    for _ in range(bench.rounds):
        cmd = ["bash", "-c", 'exec "$@" | cat >/dev/null', "x"] + ours_cmd + ["-"]
        ow, ou, osy, os_ = bench.procs.timed(cmd, cwd=bench.tmp)
        fw, fu, fsy, fs = bench.procs.timed(["bash", "-c", 'exec "$@" pipe:1 | cat >/dev/null', "x"] + ff_cmd,
                                            cwd=bench.tmp)
        if os_ == 0 and fs == 0:
            ours_p.append(ow)
            ff_p.append(fw)
            ratios_p.append(fw / ow)
            ours_cpu.append(ou + osy)
            ours_sys.append(osy)
            ff_cpu.append(fu + fsy)
            ff_sys.append(fsy)
    if not ratios_p:
        bench.report.row("record 60 s -> pipe", "n/a", "", "", "(failed)")
        return
    r = med(ratios_p)
    lo, hi = span(ratios_p)
    bench.report.row("record 60 s -> stdout | cat, wall (s)", fmt(med(ours_p)), fmt(med(ff_p)) + " ffmpeg",
                     "%s (%s-%s)" % (fmt(r, "x faster"), fmt(lo), fmt(hi)), ">= 3x" + verdict(r, 3, at_most=False))
    bench.report.row("  the same, CPU of writer and cat (s): all / in the kernel",
                     "%s / %s" % (fmt(med(ours_cpu)), fmt(med(ours_sys))),
                     "%s / %s" % (fmt(med(ff_cpu)), fmt(med(ff_sys))), "", "3.3 GB a minute each way")


def record(bench):
    log("recordings against ffmpeg")
    ours_cmd, ff_cmd = record_commands(bench)
    probe = subprocess.run(ours_cmd + ["/dev/null", "--frames", "2"], capture_output=True, text=True, cwd=bench.tmp)
    if probe.returncode != 0:
        why = probe.stderr.strip().splitlines()[-1] if probe.stderr.strip() else "exit %d" % probe.returncode
        bench.report.row("record y4m vs ffmpeg", "n/a", "", "", "(%s)" % why[:60])
        return
    version = ffmpeg_version()
    if version is None:
        bench.report.row("record y4m vs ffmpeg", "n/a", "n/a", "", "(ffmpeg missing)")
        return
    record_to_null(bench, ours_cmd, ff_cmd, version)
    record_to_pipe(bench, ours_cmd, ff_cmd)


# --- 5. Profile ---------------------------------------------------------------
def profile(bench):
    if shutil.which("perf") is None:
        bench.report.note("no perf: profile skipped")
        return
    log("profile of the headless hot path")
    data = bench.path("perf.data")
    r = subprocess.run(["perf", "record", "-F", "20000", "-o", data, "--", PROGRAM, "--headless", "--input",
                        bench.path("in.wav"), "--keys", KEYS], capture_output=True, text=True, cwd=bench.tmp,
                       timeout=60)
    if r.returncode != 0:
        bench.report.note("perf record failed: " + r.stderr.strip()[-80:])
        return
    rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", "symbol", "-q"],
                         capture_output=True, text=True, timeout=60)
    lines = [line.rstrip() for line in rep.stdout.splitlines() if line.strip()][:10]
    bench.report.profile_lines.extend(re.sub(r"\s+-\s+-\s*$", "", line) for line in lines)
