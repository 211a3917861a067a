#!/bin/bash
# A live run playing --input - from a pipe whose writer stalls, ended by
# SIGTERM: the output device's callback is blocked reading the pipe when the
# program shuts down, so the device does not close within its limit. The
# file must stay open for that callback until the process is gone (under the
# sanitizers, no use of freed memory when the writer goes on), and the exit
# must not wait for the pipe.
set -u
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
BIN=$(realpath "$1")
need_tools python3 mkfifo
work_dir live-stalled-pipe
fail_context() { tail -n 30 err.txt; }

write_wav tone.wav 44100 2 2 44100 "int(8000 * math.sin(i * 0.05))"
mkfifo sound.fifo
# Half a second, then a stall past the program's end, then the rest.
python3 - >sound.fifo <<'PY' &
import sys, time
data = open("tone.wav", "rb").read()
cut = 44 + 4 * 22050
try:
    sys.stdout.buffer.write(data[:cut]); sys.stdout.flush()
    time.sleep(4)
    sys.stdout.buffer.write(data[cut:]); sys.stdout.flush()
except BrokenPipeError:
    pass
PY
writer=$!

# Leak checking slows the exit enough for the callback to wake in it.
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=1" \
    "$BIN" --no-config --input - <sound.fifo >/dev/null 2>err.txt &
pid=$!
sleep 2
kill -TERM "$pid"
status=$(await_exit "$pid" 100)
[ "$status" != hung ] || fail "a stalled pipe held the exit"
wait "$writer" 2>/dev/null
grep -q "heap-use-after-free" err.txt && fail "the stalled pipe's file was freed under the audio thread"

finish live_stalled_pipe
