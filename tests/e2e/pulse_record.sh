#!/bin/bash
# Live capture, what it keeps and how loud: a private PulseAudio plays a
# 440 Hz tone into a null sink, the program records its monitor to .mp4 and
# .mkv; the sound track lasts as long as the video and carries the tone. A
# second sink plays a quiet tone (1/20 of full scale): --auto-gain lights many
# more pixels of its monitor than no gain. In a window (Xvfb), the silent
# default source gets the no-sound hint after three seconds, not before.
# Skips (77) without pulseaudio or ffmpeg.
set -u
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
BIN=$(realpath "$1")
HERE=$(dirname "$(realpath "$0")")
need_tools pulseaudio pactl paplay python3 ffmpeg ffprobe
fail_context() { [ -f live.err ] && tail -n 20 live.err; }
pulse_sink_test pulse-record testsink TestSink \
    "load-module module-null-sink sink_name=quietsink sink_properties=device.description=QuietSink"

python3 - <<'EOF'
import math, struct, wave
rate = 44100
with wave.open("tone.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<h", int(16000 * math.sin(i * 2 * math.pi * 440 / rate)))
                           for i in range(rate * 60)))
with wave.open("quiet.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<h", int(1638 * (0.6 * math.sin(i * 2 * math.pi * 233 / rate)
                                                         + 0.4 * math.sin(i * 2 * math.pi * 81 / rate))))
                           for i in range(rate * 60)))
EOF
paplay --latency-msec=20 --device=testsink tone.wav 2>play.err &
helper_pids+=" $!"
paplay --latency-msec=20 --device=quietsink quiet.wav 2>>play.err &
helper_pids+=" $!"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=pulseaudio

# Records the monitor for 4 s, then SIGTERM; prints the exit status.
record() {
    "$BIN" --monitor --record "$1" 2>>live.err &
    local pid=$!
    sleep 4
    kill -TERM "$pid"
    await_exit "$pid" 300
}

for ext in mp4 mkv; do
    status=$(record "rec.$ext")
    [ "$status" = 0 ] || fail "recording rec.$ext ended with $status"
    [ -s "rec.$ext" ] || fail "no rec.$ext"
    video=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "rec.$ext")
    audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_type -of csv=p=0 "rec.$ext")
    [ "$audio" = audio ] || fail "rec.$ext has no sound track"
    # The track's own length, decoded, against the recording's.
    ffmpeg -v error -i "rec.$ext" -map 0:a:0 -ac 1 -ar 8000 -f s16le -y track.raw || fail "cannot decode the track"
    python3 - "$video" <<'EOF' || fail "rec.$ext: the sound track"
import math, struct, sys
video = float(sys.argv[1])
raw = open("track.raw", "rb").read()
samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
length = len(samples) / 8000
if not (video > 2 and abs(length - video) < 0.1):
    sys.exit(f"track {length:.2f} s, recording {video:.2f} s")
# The tone: the middle second at 440 Hz, by its power against 300 and 600 Hz.
mid = samples[len(samples) // 2 - 4000:len(samples) // 2 + 4000]
def power(hz):
    c = sum(v * math.cos(2 * math.pi * hz * i / 8000) for i, v in enumerate(mid))
    s = sum(v * math.sin(2 * math.pi * hz * i / 8000) for i, v in enumerate(mid))
    return c * c + s * s
if power(440) < 100 * power(300) or power(440) < 100 * power(600):
    sys.exit(f"no 440 Hz tone in the track: {power(440):.3g} against {power(300):.3g}, {power(600):.3g}")
print(f"track {length:.2f} s, recording {video:.2f} s")
EOF
done

# The quiet sink's monitor, without and with the automatic gain (applied to
# the 16-bit capture, so the quiet tone keeps its detail).
watch() {
    "$BIN" --device "Monitor of QuietSink" --dump-frame "$1" "${@:2}" 2>>live.err &
    local pid=$!
    sleep 4
    kill -TERM "$pid"
    await_exit "$pid" 100
}
lit() {
    PYTHONPATH="$HERE" python3 -c "
import sys, lib_kpng as k
print(sum(1 for v in k.read_indexed_png(sys.argv[1])[3] if v))" "$1"
}
status=$(watch plain.png)
[ "$status" = 0 ] || fail "the quiet monitor ended with $status"
status=$(watch gained.png --auto-gain)
[ "$status" = 0 ] || fail "the quiet monitor with --auto-gain ended with $status"
plain=$(lit plain.png)
gained=$(lit gained.png)
echo "quiet monitor: $plain pixels, $gained with --auto-gain"
[ "$gained" -ge $((5 * plain)) ] || fail "--auto-gain lit $gained pixels of the quiet monitor, $plain without"

# The silent default source in a window: white text in the bottom band of the
# window (the figure of silence stays above it) only after three seconds.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null; then
    start_xvfb 0 0 xvfb.log || fail "no X display could be started"
    hint_pixels() {
        DISPLAY=$display import -window "$1" "$2" || return 1
        convert "$2" -crop 640x80+0+400 -depth 8 rgb:- | python3 -c "
import sys
raw = sys.stdin.buffer.read()
print(sum(1 for i in range(0, len(raw), 3) if raw[i:i + 3] == b'\xff\xff\xff'))"
    }
    DISPLAY=$display SDL_VIDEODRIVER=x11 "$BIN" 2>>live.err &
    pid=$!
    await_window "$pid" || fail "no window"
    sleep 1
    early=$(hint_pixels "$window" early.png)
    sleep 3.5
    late=$(hint_pixels "$window" late.png)
    kill -TERM "$pid"
    await_exit "$pid" 100 >/dev/null
    echo "hint: $early white pixels at 1 s, $late at 4.5 s"
    [ "$early" = 0 ] || fail "the hint came before three seconds of silence ($early pixels)"
    [ "$late" -ge 300 ] || fail "no hint after three seconds of silence ($late pixels)"
fi
echo ok
