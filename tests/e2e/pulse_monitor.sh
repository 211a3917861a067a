#!/bin/bash
# Live capture from a private PulseAudio server: a null sink plays a tone, a
# silent null source is the default capture device. --monitor must draw the
# tone, the default device silence; devices are listed and chosen by name;
# and a monitor whose sink goes away leaves the program drawing silence and
# ending on SIGTERM with status 0. The capture is read on the program's own
# thread (no audio thread), or with KALEIDO_CAPTURE=sdl set, through SDL's.
set -u
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
BIN=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
need_tools pulseaudio pactl paplay python3
fail_context() { [ -f pa.log ] && tail -n 20 pa.log; }
pulse_test pulse-monitor "load-module module-null-sink sink_name=testsink sink_properties=device.description=TestSink
load-module module-null-source source_name=testmic description=TestMic
set-default-sink testsink
set-default-source testmic"
TMP=$WORK

python3 - <<'EOF'
import math, struct, wave
rate = 44100
with wave.open("tone.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    # A slow swell that never falls silent: whenever the frame is taken, the
    # tone is loud enough to draw.
    w.writeframes(b"".join(struct.pack("<h", int(20000 * math.sin(i * 2 * math.pi * 440 / rate)
                                                 * (0.7 + 0.3 * math.sin(i * 2 * math.pi * 3 / rate))))
                           for i in range(rate * 60)))
EOF
# A short latency, or the null sink hands its monitor seconds at a time.
paplay --latency-msec=20 --device=testsink tone.wav 2>play.err &
helper_pids+=" $!"

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=pulseaudio

# Runs the live machine for 4 s (time for a sanitized build on a loaded machine
# to open its capture; with $DURING set, then runs that command and 2 s more,
# checking the program is still there), then SIGTERM. Prints the exit status; "hung" when it did not end.
run_live() {
    "$BIN" "$@" 2>>live.err &
    local pid=$!
    sleep 4
    cat /proc/"$pid"/task/*/comm >threads.txt 2>/dev/null
    if [ -n "${DURING:-}" ]; then
        $DURING
        sleep 2
        kill -0 "$pid" 2>/dev/null || { wait "$pid"; echo "died:$?"; return; }
    fi
    kill -TERM "$pid"
    await_exit "$pid" 100
}

lit_pixels() {
    PYTHONPATH="$HERE" python3 - "$1" <<'EOF'
import sys
import lib_kpng as kpng
_, _, _, px = kpng.read_indexed_png(sys.argv[1])
print(sum(1 for v in px if v))
EOF
}

list=$("$BIN" --list-devices) || fail "--list-devices failed"
grep -qx '  Monitor of TestSink' <<<"$list" || fail "the monitor is not listed: $list"
grep -qx '\* TestMic (default)' <<<"$list" || fail "the default source is not marked: $list"

status=$(run_live --monitor --dump-frame monitor.png)
[ "$status" = 0 ] || fail "--monitor ended with $status: $(cat live.err)"
lit=$(lit_pixels monitor.png)
[ "$lit" -gt 100 ] || fail "--monitor drew $lit pixels: no tone"
if [ "${KALEIDO_CAPTURE:-}" = sdl ]; then
    grep -q '^SDLAudioC' threads.txt || fail "KALEIDO_CAPTURE=sdl, yet no SDL capture thread: $(cat threads.txt)"
else
    grep -q '^SDLAudioC' threads.txt && fail "an SDL capture thread on a PulseAudio server: $(cat threads.txt)"
fi

status=$(run_live --dump-frame default.png)
[ "$status" = 0 ] || fail "default capture ended with $status: $(cat live.err)"
lit=$(lit_pixels default.png)
[ "$lit" -le 13 ] || fail "the silent default source drew $lit pixels"

# A settings file that keeps "monitor = true": a plain start captures the
# monitor; --no-config ignores the file.
mkdir -p settings/kaleidoscope
printf '# music, not the microphone\nmonitor = true\n' >settings/kaleidoscope/kaleidoscope.conf
status=$(XDG_CONFIG_HOME=$PWD/settings run_live --dump-frame kept.png)
[ "$status" = 0 ] || fail "monitor = true in the settings ended with $status: $(cat live.err)"
lit=$(lit_pixels kept.png)
[ "$lit" -gt 100 ] || fail "monitor = true in the settings drew $lit pixels: no tone"
status=$(XDG_CONFIG_HOME=$PWD/settings run_live --no-config --dump-frame ignored.png)
lit=$(lit_pixels ignored.png)
[ "$lit" -le 13 ] || fail "--no-config still captured the monitor ($lit pixels)"

status=$(run_live --device "MONITOR of" --dump-frame named.png)
[ "$status" = 0 ] || fail "--device \"MONITOR of\" ended with $status: $(cat live.err)"
lit=$(lit_pixels named.png)
[ "$lit" -gt 100 ] || fail "--device \"MONITOR of\" drew $lit pixels: no tone"

# An input file's stream is named after the file in the sound server's mixer.
"$BIN" --input tone.wav 2>>live.err &
input_pid=$!
named=
for _ in $(seq 80); do
    pactl list sink-inputs 2>/dev/null | grep -q 'media.name = "tone.wav"' && { named=1; break; }
    sleep 0.1
done
kill -TERM "$input_pid"
await_exit "$input_pid" 100 >/dev/null
[ -n "$named" ] || fail "the --input stream is not named after the file: $(pactl list sink-inputs | grep -i name)"

"$BIN" --device "Nothing Like It" 2>err.txt
status=$?
[ "$status" = 2 ] || fail "unknown --device exited $status"
grep -q 'no capture device matches "Nothing Like It"' err.txt || fail "unknown --device said: $(cat err.txt)"
"$BIN" --device "test" 2>err.txt
status=$?
[ "$status" = 2 ] || fail "ambiguous --device exited $status"
grep -q 'TestMic' err.txt && grep -q 'Monitor of TestSink' err.txt || fail "ambiguous --device said: $(cat err.txt)"

# A file that can only be read once (a pipe, a process substitution) plays
# live: it is opened once and shared by the playback and the sampling. It
# ends on its own at its end; a warning about it is printed once.
python3 - <<'EOF'
import math, struct, wave
rate = 44100
frames = b"".join(struct.pack("<h", int(20000 * math.sin(i * 2 * math.pi * 440 / rate))) for i in range(rate * 2))
with wave.open("short.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(frames)
# The header promises more frames than there are.
data = open("short.wav", "rb").read()
open("cut.wav", "wb").write(data[:len(data) - 20000])
EOF
# run_piped STDIN ARGS...: runs the program on that standard input until it ends.
run_piped() {
    local input=$1
    shift
    "$BIN" "$@" <"$input" 2>live.err &
    await_exit $! 200
}
status=$(run_piped short.wav --input - --dump-frame pipe.png)
[ "$status" = 0 ] || fail "--input - from a pipe ended with $status: $(cat live.err)"
lit=$(lit_pixels pipe.png)
[ "$lit" -gt 100 ] || fail "--input - from a pipe drew $lit pixels"
status=$(run_piped /dev/null --input <(cat short.wav) --dump-frame substituted.png)
[ "$status" = 0 ] || fail "--input <(...) ended with $status: $(cat live.err)"
lit=$(lit_pixels substituted.png)
[ "$lit" -gt 100 ] || fail "--input <(...) drew $lit pixels"
status=$(run_piped /dev/null --input cut.wav)
[ "$status" = 0 ] || fail "a cut WAV ended with $status: $(cat live.err)"
warnings=$(grep -c 'warning' live.err)
[ "$warnings" = 1 ] || fail "a cut WAV warned $warnings times: $(cat live.err)"

# The captured monitor's sink goes away while the program runs.
status=$(DURING="pactl unload-module module-null-sink" run_live --monitor --stats --dump-frame gone.png)
[ "$status" = 0 ] || fail "after the sink went away the run ended with $status: $(cat live.err)"
# A sound server that takes the connection and never answers (PipeWire without
# its session manager, a frozen PulseAudio): opening gives up after about 3 s
# with a line that says so, and counts as no capture device; the file input
# plays silently instead. The client library's own time-out is 30 s.
python3 - "$TMP/mute" <<'EOF' &
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(16)
held = []
while True:
    held.append(s.accept()[0])
EOF
MUTE_PID=$!
helper_pids+=" $MUTE_PID"
for _ in $(seq 50); do [ -S "$TMP/mute" ] && break; sleep 0.1; done
# Runs the program against the mute server; after $1 tenths of a second a
# SIGTERM (0: none), then up to $2 tenths for it to end. Prints the status.
run_mute() {
    local term=$1 limit=$2
    shift 2
    PULSE_SERVER="unix:$TMP/mute" "$BIN" "$@" >/dev/null 2>err.txt &
    local pid=$!
    if [ "$term" -gt 0 ]; then
        sleep "$((term / 10)).$((term % 10))"
        kill -TERM "$pid"
    fi
    await_exit "$pid" "$limit"
}
status=$(run_mute 0 200 --list-devices)
[ "$status" = 1 ] || fail "--list-devices on a mute server: $status ($(cat err.txt))"
grep -q 'the sound server did not answer' err.txt || fail "--list-devices on a mute server said: $(cat err.txt)"
status=$(run_mute 0 200)
[ "$status" = 1 ] || fail "capture from a mute server: $status ($(cat err.txt))"
grep -q 'no capture device: the sound server did not answer' err.txt ||
    fail "capture from a mute server said: $(cat err.txt)"
status=$(run_mute 10 20)
[ "$status" != hung ] || fail "SIGTERM while the mute server was waited for was not honoured"
status=$(run_mute 50 50 --input tone.wav --dump-frame mute.png)
[ "$status" = 0 ] || fail "--input with a mute server ended with $status: $(cat err.txt)"
grep -q 'cannot play tone.wav (the sound server did not answer within 3 s); showing it silently' err.txt ||
    fail "--input with a mute server said: $(cat err.txt)"
[ -s mute.png ] || fail "--input with a mute server drew no frame"
kill "$MUTE_PID"

echo "pulse_monitor: ok"
