"""The default MP4 against ffmpeg's own visualiser video: the same size, frame
rate and sound, ffmpeg's at x264 veryfast CRF 17 and AAC 192k, both pinned
to the same four cores, on tones, music-like and noise-like input; the
bit rate of ours, and its PSNR against the program's own frames."""
import math
import os
import random
import re
import shutil
import struct
import subprocess
import wave

from arithmetic import fmt, med, span, verdict
from config import CORES_TEXT, PROGRAM, log
from offline import music
from procs import host_busy, host_line

SECONDS = 30
RATE = 48000
PSNR_FRAMES = 300


def tones(t):
    return 0.7 * math.sin(2 * math.pi * 440 * t), 0.7 * math.sin(2 * math.pi * 660 * t + 0.5)


def music_like(t):
    other = 0.5 * math.sin(2 * math.pi * 330 * t + 0.7 * math.sin(2 * math.pi * 2 * t)) + \
        0.3 * math.sin(2 * math.pi * 495 * t)
    return music(t), other * (0.6 + 0.4 * math.sin(2 * math.pi * 0.3 * t))


class PinkNoise:
    """Pink noise (Paul Kellet's filter of white noise), one channel, seeded."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.b = [0.0] * 7

    def next(self):
        w = self.rng.uniform(-1.0, 1.0)
        b = self.b
        b[0] = 0.99886 * b[0] + w * 0.0555179
        b[1] = 0.99332 * b[1] + w * 0.0750759
        b[2] = 0.96900 * b[2] + w * 0.1538520
        b[3] = 0.86650 * b[3] + w * 0.3104856
        b[4] = 0.55000 * b[4] + w * 0.5329522
        b[5] = -0.7616 * b[5] - w * 0.0168980
        v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362
        b[6] = w * 0.115926
        return v * 0.11


def write_input(path, signal):
    """SECONDS of 48 kHz stereo; signal(t) gives (left, right) in -1..1."""
    clip = lambda v: int(max(-1.0, min(1.0, v)) * 30000)
    frames = bytearray()
    for i in range(RATE * SECONDS):
        left, right = signal(i / RATE)
        frames += struct.pack("<hh", clip(left), clip(right))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def write_inputs(bench):
    left, right = PinkNoise(1), PinkNoise(2)

    def noise_like(t):  # pink noise under a 6 Hz tremolo: dense, flickering dots
        depth = 0.55 + 0.45 * math.sin(2 * math.pi * 6 * t)
        return 2.2 * depth * left.next(), 2.2 * depth * right.next()

    inputs = []
    for name, signal in (("tones", tones), ("music-like", music_like), ("noise-like", noise_like)):
        path = bench.path("export-%s.wav" % name)
        write_input(path, signal)
        inputs.append((name, path))
    return inputs


def pinned(cmd):
    return ["taskset", "-c", CORES_TEXT] + cmd if shutil.which("taskset") and (os.cpu_count() or 1) >= 4 else cmd


def ffmpeg_scope(wav, out):
    return ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-filter_complex",
            "[0:a]avectorscope=s=1280x960:r=60[v]", "-map", "[v]", "-map", "0:a", "-c:v", "libx264", "-preset",
            "veryfast", "-crf", "17", "-c:a", "aac", "-b:a", "192k", out]


def psnr(wav, video):
    """The video's first PSNR_FRAMES frames against the program's own frames at
    the same size (4:4:4 at 2x, each 2 x 2 block one colour, so the nearest
    sample of a block is its 4:2:0 sample exactly)."""
    frames = subprocess.Popen([PROGRAM, "--headless", "--input", wav, "--scale", "2", "--frames", str(PSNR_FRAMES),
                               "--record", "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    graph = "sws_flags=neighbor;[0:v]trim=end_frame=%d,format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr" % \
        PSNR_FRAMES
    r = subprocess.run(["ffmpeg", "-nostdin", "-i", video, "-f", "yuv4mpegpipe", "-i", "pipe:0", "-filter_complex",
                        graph, "-f", "null", "-"], stdin=frames.stdout, capture_output=True, text=True, timeout=300)
    frames.stdout.close()
    frames.wait()
    m = re.search(r"PSNR .*average:([0-9.]+|inf) min:([0-9.]+|inf)", r.stderr)
    return (float(m.group(1)), float(m.group(2))) if m else (None, None)


def export(bench):
    log("video export against ffmpeg's visualiser")
    if shutil.which("ffmpeg") is None:
        bench.report.row("MP4 export vs ffmpeg avectorscope", "n/a", "n/a", "", "(ffmpeg missing)")
        return
    busy0 = host_busy()
    for name, wav in write_inputs(bench):
        ours_out, ff_out = bench.path("export-ours.mp4"), bench.path("export-ffmpeg.mp4")
        ours_w, ff_w, ratios, rates = [], [], [], []
        for _ in range(bench.rounds):
            fw, _, _, fs = bench.procs.timed(pinned(ffmpeg_scope(wav, ff_out)), timeout=300, cwd=bench.tmp)
            ow, _, _, os_ = bench.procs.timed(pinned([PROGRAM, "--headless", "--input", wav, "--record", ours_out]),
                                              timeout=300, cwd=bench.tmp)
            if fs != 0 or os_ != 0:
                bench.report.note("an export round of %s failed (ours %d, ffmpeg %d)" % (name, os_, fs))
                continue
            ours_w.append(ow)
            ff_w.append(fw)
            ratios.append(fw / ow)
            rates.append(os.path.getsize(ours_out) * 8 / SECONDS / 1e6)
        if not ratios:
            bench.report.row("MP4 export %d s, %s" % (SECONDS, name), "n/a", "", "", "(failed)")
            continue
        r = med(ratios)
        lo, hi = span(ratios)
        average, lowest = psnr(wav, ours_out)
        bench.report.row("MP4 export %d s, %s, wall (s)" % (SECONDS, name), fmt(med(ours_w)),
                         fmt(med(ff_w)) + " ffmpeg avectorscope",
                         "%s (%s-%s)" % (fmt(r, "x faster"), fmt(lo), fmt(hi)), ">= 1.5x" + verdict(r, 1.5, at_most=False))
        bench.report.row("  the same: Mbit/s, PSNR average / lowest frame (dB)",
                         "%s, %s / %s" % (fmt(med(rates)), fmt(average), fmt(lowest)), "", "",
                         "<= 8" + verdict(med(rates), 8) + ", >= 40" + verdict(average, 40, at_most=False))
    bench.report.note(host_line(busy0, host_busy(), "export runs (pinned to cores %s)" % CORES_TEXT))
