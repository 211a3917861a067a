#!/bin/bash
# A live recording keeps its sound in step with its picture: in a window
# (Xvfb) with a private PulseAudio, a file with a burst of tone 1.5 s in is
# played and recorded to .mp4, and the monitor of a null sink is recorded
# while a player plays the same file into the sink. In each recording the
# burst is heard (its sound track) and drawn (its frames) within 0.1 s of
# each other. Skips (77) without pulseaudio, ffmpeg or Xvfb.
set -u
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
BIN=$(realpath "$1")
need_tools pulseaudio pactl paplay python3 ffmpeg Xvfb xdpyinfo
fail_context() { [ -f live.err ] && tail -n 20 live.err; }
pulse_sink_test pulse-record-sync testsink TestSink

# Silence, and 0.3 s of tone from 1.5 s on.
write_wav burst.wav 44100 1 2 $((44100 * 3)) \
    "int(20000 * math.sin(2 * math.pi * 440 * i / rate)) if 1.5 * rate <= i < 1.8 * rate else 0"

start_xvfb 0 0 xvfb.log || fail "no X display could be started"
export DISPLAY=$display SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=pulseaudio
unset WAYLAND_DISPLAY

# in_step REC: where the burst is heard in the track and drawn in the
# frames (the first frame whose figure moved).
in_step() {
    python3 - "$1" <<'PY'
import struct, subprocess, sys
rec = sys.argv[1]
def decode(*args):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", rec, *args, "-"], capture_output=True, check=True).stdout
raw = decode("-map", "0:a:0", "-ac", "1", "-ar", "8000", "-f", "s16le")
track = struct.unpack("<%dh" % (len(raw) // 2), raw)
heard = next((i / 8000 for i, v in enumerate(track) if abs(v) > 3000), None)
w, h = 320, 240
video = decode("-map", "0:v:0", "-vf", "scale=%d:%d" % (w, h), "-f", "rawvideo", "-pix_fmt", "gray")
frames = [video[k * w * h:(k + 1) * w * h] for k in range(len(video) // (w * h))]
# Silence keeps the figure still: the burst moves it.
moved = [sum(1 for a, b in zip(frames[k - 1], frames[k]) if abs(a - b) > 3) for k in range(1, len(frames))]
drawn = next(((k + 1) / 60 for k, n in enumerate(moved) if n > 100), None)
print(f"heard at {heard} s, drawn at {drawn} s, {len(frames) / 60:.2f} s of video")
if heard is None or drawn is None:
    sys.exit("no burst")
if abs(heard - drawn) > 0.1:
    sys.exit(f"{abs(heard - drawn):.3f} s apart")
PY
}

"$BIN" --input burst.wav --record file.mp4 2>>live.err &
pid=$!
await_status "$pid" 300
[ "$status" = 0 ] || fail "the file's recording ended with $status"
in_step file.mp4 || fail "the file's recording is out of step"

"$BIN" --monitor --record monitor.mp4 2>>live.err &
pid=$!
sleep 2
paplay --latency-msec=20 --device=testsink burst.wav || fail "the player failed"
sleep 0.5
kill -TERM "$pid"
await_status "$pid" 300
[ "$status" = 0 ] || fail "the monitor's recording ended with $status"
in_step monitor.mp4 || fail "the monitor's recording is out of step"
echo "pulse_record_sync: ok"
