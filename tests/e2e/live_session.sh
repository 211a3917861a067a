#!/bin/bash
# A live run written as a session and replayed headless, in an X server of
# its own with SDL's disk driver as the capture device: keys through all
# three modes and F12 screenshots in the window; then the replay's last frame
# is the live --dump-frame, every screenshot is one of its frames, two
# replays are the same, and a video of it has the sound. A damaged or cut
# session is refused or replays what it holds, never a crash. Skips (77)
# without Xvfb or xdotool.
set -u
bin=$(realpath "$1")
lib=$(dirname "$(realpath "$0")")
. "$lib/lib_proc.sh"
need_tools Xvfb xdotool xdpyinfo python3
window_test live_session
FAIL_FAST=1
fail_context() {
    echo "--- stderr"
    cat err.txt 2>/dev/null
}

start_xvfb 0 0 xvfb.log || { echo "SKIP: no X display could be started"; exit 77; }
export DISPLAY=$display

# Sound that moves the figure: two tones, 16-bit at 48 kHz, for the capture.
python3 -c '
import math, struct
open("capture.raw", "wb").write(b"".join(
    struct.pack("<h", int(11000 * math.sin(i * 0.011) + 7000 * math.sin(i * 0.0377 + math.sin(i * 0.0002))))
    for i in range(48000 * 30)))'

SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN=$PWD/capture.raw SDL_DISKAUDIODELAY=10 \
    launch_window "$bin" --record-session run.session --dump-frame live.png --no-osd
case $? in
1) fail "the program ended before its window appeared" ;;
2) fail "no window named kaleidoscope" ;;
esac
start=$(date +%s.%N)
# Each mode with a screenshot, a key that changes a setting, then Esc.
for key in a b c; do
    sleep 0.6
    xdotool key "$key"
    sleep 0.5
    xdotool key F12
done
sleep 0.3
xdotool key Up
sleep 0.3
xdotool key F12
sleep 0.3
xdotool key Escape
await_status "$program_pid" 100
[ "$status" = 0 ] || fail "the live run ended with $status"
program_pid=
seconds=$(python3 -c "import time; print(time.time() - $start)")
shots=(kaleidoscope-*.png)
[ "${#shots[@]}" = 4 ] || fail "the live run wrote ${#shots[@]} screenshots, not 4"

# At most about 50 kB for each second of the run.
python3 -c "import os, sys; n = os.path.getsize('run.session'); sys.exit(n > 50000 * float(sys.argv[1]))" "$seconds" ||
    fail "the session has $(stat -c %s run.session) bytes for $seconds s"

# The replay: its last frame the live one, every screenshot one of its frames.
mkdir frames
"$bin" --headless --replay run.session --dump-frame replay.png --record "frames/%05d.png" --stats 2>replay.err ||
    fail "the replay failed: $(cat replay.err)"
cmp -s live.png replay.png || fail "the replay's last frame is not the live dump"
python3 - frames "${shots[@]}" <<'PY' || fail "a screenshot is not a frame of the replay"
import hashlib, os, sys
frames = {hashlib.sha256(open(os.path.join(sys.argv[1], f), "rb").read()).hexdigest() for f in os.listdir(sys.argv[1])}
missing = [s for s in sys.argv[2:] if hashlib.sha256(open(s, "rb").read()).hexdigest() not in frames]
assert len(frames) > 1, "the replay recorded %d frames" % len(frames)
assert not missing, "not frames of the replay: %s" % missing
PY
[ "$(stat_field replay.err machine)" = replay ] || fail "--stats names another machine: $(cat replay.err)"
"$bin" --headless --replay run.session --dump-frame again.png 2>>replay.err || fail "the second replay failed"
cmp -s replay.png again.png || fail "two replays differ"

# A video of the replay, three times the size, with the captured sound.
if command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null; then
    "$bin" --headless --replay run.session --scale 3 --record big.mp4 2>>replay.err || fail "the video failed"
    size=$(ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 big.mp4)
    [ "$size" = "1920,1440" ] || fail "the video is $size"
    ffprobe -v error -select_streams a -show_entries stream=codec_type -of csv=p=0 big.mp4 | grep -q audio ||
        fail "the video has no sound"
fi

# Damaged, foreign, cut short: refused with status 2 before any work, or
# (cut) replayed as far as it goes with a word on where it ends.
python3 - <<'PY'
data = bytearray(open("run.session", "rb").read())
open("cut.session", "wb").write(data[:len(data) * 2 // 3])
data[len(data) // 2] ^= 0x10
open("damaged.session", "wb").write(data)
open("foreign.session", "wb").write(b"RIFF\x00\x00\x00\x00WAVEfmt " + bytes(64))
PY
for bad in damaged foreign missing; do
    "$bin" --headless --replay $bad.session --dump-frame $bad.png 2>$bad.err
    status=$?
    [ "$status" = 2 ] || fail "the $bad session ended with $status"
    grep -q "^kaleidoscope: cannot replay $bad.session: " $bad.err || fail "the $bad session: $(cat $bad.err)"
    [ ! -e $bad.png ] || fail "the $bad session was replayed"
done
"$bin" --headless --replay cut.session --dump-frame cut.png 2>cut.err || fail "the cut session failed: $(cat cut.err)"
grep -q "cut.session ends early, after byte [0-9]* ([0-9]* whole blocks)" cut.err || fail "the cut session: $(cat cut.err)"
# The session is written under its name from the start: never over the input.
write_wav tone.wav 8000 1 1 8000 "128 + 50 * math.sin(i * 0.3)"
before=$(sha256sum <tone.wav)
SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=offscreen "$bin" --input tone.wav --record-session tone.wav 2>over.err
status=$?
[ "$status" = 2 ] || fail "a session over the input ended with $status"
grep -q "^kaleidoscope: cannot write tone.wav: that is the input file" over.err || fail "over the input: $(cat over.err)"
[ "$(sha256sum <tone.wav)" = "$before" ] || fail "the session went over the input"
finish live_session
