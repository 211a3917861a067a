#!/bin/bash
# Stop requests during a headless render: the first SIGINT or SIGTERM finishes
# the file properly and says how much of the input it holds (exit 130 / 143);
# a second one ends the process at once and leaves nothing behind.
# Usage: interrupt.sh PATH/TO/kaleidoscope
set -u
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
BIN=$(realpath "$1")
work_dir interrupt-e2e
FAILED=0

command -v ffmpeg >/dev/null && command -v sox >/dev/null || { echo "SKIP: needs ffmpeg and sox"; exit 77; }
# Ten minutes: far longer than the render may take before the signal.
sox -n -r 8000 -b 8 -c 1 long.wav synth 600 sine 300 vol 0.8

# Waits until the render is under way: frames are going to ffmpeg.
await_render() { # pid
    for _ in $(seq 100); do
        [ -n "$(find . -name '*.partial*' -print -quit 2>/dev/null)" ] && { sleep 0.5; return 0; }
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# seconds from "M:SS"
seconds_of() { echo $((10#${1%%:*} * 60 + 10#${1##*:})); }

for sig in INT TERM; do
    rm -f out.mp4
    "$BIN" --headless --input long.wav --record out.mp4 2>err.txt &
    pid=$!
    await_render "$pid" || { fail "$sig: the render did not start: $(cat err.txt)"; continue; }
    kill -"$sig" "$pid"
    await_status "$pid" 600
    expected=130
    [ "$sig" = TERM ] && expected=143
    [ "$status" = "$expected" ] || { fail "$sig: exit $status, expected $expected: $(cat err.txt)"; continue; }
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "$sig: expected one line: $(cat err.txt)"
    line=$(cat err.txt)
    [[ "$line" =~ ^kaleidoscope:\ interrupted\ at\ ([0-9]+:[0-9][0-9])\ of\ 10:00:\ out\.mp4\ holds\ the\ first\ ([0-9]+:[0-9][0-9])$ ]] ||
        { fail "$sig: the line reads: $line"; continue; }
    held=$(seconds_of "${BASH_REMATCH[2]}")
    # Playable: ffmpeg reads it whole, and it is as long as the line says.
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 out.mp4 2>/dev/null)
    [ -n "$duration" ] || { fail "$sig: out.mp4 cannot be read back"; continue; }
    ffmpeg -v error -i out.mp4 -f null - 2>decode.txt || fail "$sig: out.mp4 does not decode: $(head -3 decode.txt)"
    python3 -c "import sys; sys.exit(0 if $held <= float('$duration') < $held + 1.5 else 1)" ||
        fail "$sig: out.mp4 lasts $duration s, the line says $held s"
    leftovers=$(ls -A | grep -v -e '^long.wav$' -e '^out.mp4$' -e '^err.txt$' -e '^decode.txt$')
    [ -z "$leftovers" ] || fail "$sig: left behind: $leftovers"
done

# A second request does not wait for anything: the process dies of it,
# its ffmpeg child with it, and no temporary file stays.
for sig in INT TERM; do
    rm -f out.mp4
    "$BIN" --headless --input long.wav --record out.mp4 2>err.txt &
    pid=$!
    await_render "$pid" || { fail "second $sig: the render did not start"; continue; }
    # ffmpeg stalls (stopped): the first request's shut-down waits for it.
    children=$(pgrep -P "$pid")
    [ -n "$children" ] || fail "second $sig: no ffmpeg child"
    for child in $children; do kill -STOP "$child"; done
    kill -"$sig" "$pid"
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "second $sig: ended on the first request with ffmpeg stalled"
    kill -"$sig" "$pid"
    await_status "$pid" 100
    expected=130
    [ "$sig" = TERM ] && expected=143
    [ "$status" = "$expected" ] || fail "second $sig: exit $status, expected $expected"
    for child in $children; do
        for _ in $(seq 50); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$child" 2>/dev/null && { fail "second $sig: child $child still running"; kill -KILL "$child"; }
    done
    leftovers=$(ls -A | grep -v -e '^long.wav$' -e '^err.txt$' -e '^decode.txt$')
    [ -z "$leftovers" ] || fail "second $sig: left behind: $leftovers"
done

# A hung encoder with a helper of its own (both in the encoder's process
# group, which a terminal's Ctrl-C does not reach): the first stop waits for
# it, the second ends the program and the whole group. Under ThreadSanitizer
# the second signal is held back while the program waits on the encoder's
# pipe, as in a blocked read below, so the case is left out there.
hung_encoder_case() {
mkdir bin
cat >bin/ffmpeg <<'SH'
#!/bin/sh
sleep 300 &
echo $! >"$HELPER_PID"
cat >/dev/null
wait
SH
chmod 755 bin/ffmpeg
rm -f helper.pid
HELPER_PID=$WORK/helper.pid PATH=$WORK/bin:$PATH "$BIN" --headless --input long.wav --record hung.mp4 2>err.txt &
pid=$!
for _ in $(seq 100); do [ -s helper.pid ] && break; sleep 0.1; done
encoder=$(pgrep -P "$pid")
helper=$(cat helper.pid 2>/dev/null)
if [ -z "$encoder" ] || [ -z "$helper" ]; then
    fail "hung encoder: it did not start: $(cat err.txt)"
else
    kill -TERM "$pid"
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "hung encoder: ended on the first request"
    kill -TERM "$pid"
    await_status "$pid" 100
    [ "$status" = 143 ] || fail "hung encoder: exit $status, expected 143"
    for child in $encoder $helper; do
        for _ in $(seq 50); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$child" 2>/dev/null && { fail "hung encoder: $child still running"; kill -KILL "$child"; }
    done
    leftovers=$(ls -A | grep -v -e '^long.wav$' -e '^err.txt$' -e '^decode.txt$' -e '^bin$' -e '^helper.pid$')
    [ -z "$leftovers" ] || fail "hung encoder: left behind: $leftovers"
fi
rm -rf bin helper.pid
}
[ -n "${KALEIDO_UNDER_TSAN:-}" ] || hung_encoder_case

# Inputs whose reads block: a FIFO whose writer sends nothing, standard input
# on an idle pipe, and a pipe that stops half way. A stop ends the wait at once.
mkfifo silent.fifo
head -c 30000 long.wav >head.part
# Under ThreadSanitizer a signal that lands in a blocked read of standard
# input is held back until the read returns, so only the FIFO is tried there.
blocking_inputs="fifo idle-stdin stalled-stdin"
[ -z "${KALEIDO_UNDER_TSAN:-}" ] || blocking_inputs=fifo
for how in $blocking_inputs; do
    case $how in
    fifo)
        (exec 3>silent.fifo; sleep 30) &
        writer=$!
        "$BIN" --headless --input silent.fifo 2>err.txt &
        ;;
    idle-stdin)
        sleep 30 | "$BIN" --headless --input - 2>err.txt &
        writer=$(pgrep -n -x sleep)
        ;;
    stalled-stdin)
        (cat head.part; sleep 30) | "$BIN" --headless --input - 2>err.txt &
        writer=$(pgrep -n -x sleep)
        ;;
    esac
    pid=$!
    sleep 1
    kill -0 "$pid" 2>/dev/null || { fail "$how: ended before the stop: $(cat err.txt)"; continue; }
    kill -INT "$pid"
    await_status "$pid" 50
    [ "$status" != hung ] || fail "$how: a stop did not end the blocked read"
    [ "$how" != stalled-stdin ] || [ "$status" = 130 ] || fail "$how: exit $status, expected 130: $(cat err.txt)"
    kill "$writer" 2>/dev/null
    wait 2>/dev/null
done

# What libsndfile cannot read goes to ffmpeg: a decoder that sends nothing
# and leaves a helper holding the pipe. A stop ends the wait at once, and
# without one the header's time limit does; the helper goes with it. Both
# land in a blocked read of the decoder's pipe, so not under ThreadSanitizer.
decoder_case() {
mkdir bin
cat >bin/ffmpeg <<'SH'
#!/bin/sh
sleep 300 &
echo $! >"$HELPER_PID"
SH
chmod 755 bin/ffmpeg
echo "not a sound" >song.m4a
for how in stop time-limit; do
    rm -f helper.pid
    HELPER_PID=$WORK/helper.pid PATH=$WORK/bin:$PATH "$BIN" --headless --input song.m4a 2>err.txt &
    pid=$!
    sleep 1
    kill -0 "$pid" 2>/dev/null || { fail "decoder, $how: ended before the stop: $(cat err.txt)"; continue; }
    if [ "$how" = stop ]; then
        kill -HUP "$pid"
        await_status "$pid" 50
        [ "$status" != hung ] || fail "decoder: a stop did not end the wait for its header"
    else
        await_status "$pid" 200
        [ "$status" = 1 ] || fail "decoder, time limit: exit $status, expected 1: $(cat err.txt)"
        grep -q "^kaleidoscope: cannot read input song.m4a: ffmpeg sent no sound for it in 10 seconds$" err.txt ||
            fail "decoder, time limit: $(cat err.txt)"
    fi
    helper=$(cat helper.pid 2>/dev/null)
    for _ in $(seq 50); do kill -0 "$helper" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$helper" 2>/dev/null && { fail "decoder, $how: its helper still runs"; kill -KILL "$helper"; }
done
rm -rf bin helper.pid song.m4a
}
[ -n "${KALEIDO_UNDER_TSAN:-}" ] || decoder_case

# A reader that has had enough (head): the run ends at once, quietly, with
# the status of a broken pipe; a .y4m pipe reader the same.
timeout -k 5 60 "$BIN" --headless --input long.wav --record - 2>err.txt | head -c 1000 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" = 141 ] || fail "--record - | head: exit $status, expected 141: $(head -3 err.txt)"
[ ! -s err.txt ] || fail "--record - | head: said: $(head -3 err.txt)"

finish interrupt
