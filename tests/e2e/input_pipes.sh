#!/bin/bash
# Inputs through pipes: WAV, Ogg, FLAC and M4A from standard input and from a
# FIFO give every frame the same files give by name (FLAC, which libsndfile
# cannot read from a pipe, and M4A, which only ffmpeg reads, through a copy;
# Ogg too, whose length a pipe does not tell), and so does a FLAC cut short,
# warning and all. The copy is bounded: an endless FLAC stream with --frames is
# copied only as far as the frames reach, a full disk is said and ends the
# run with status 1, bytes of no sound format are refused at their start,
# and whatever the end (done, refused, a stop), the copy is gone, and no
# --frames makes it short. Skips (77) without ffmpeg.
# Usage: input_pipes.sh PATH/TO/kaleidoscope
set -u
BIN=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
work_dir input-pipes
need_tools ffmpeg md5sum python3
mkdir tmp
export TMPDIR=$WORK/tmp

write_wav song.wav 22050 2 2 66150 '20000 * math.sin(i * (0.05 + 0.001 * c)) * math.sin(i / 9000)'
ffmpeg -v error -i song.wav song.flac
ffmpeg -v error -i song.wav -c:a libvorbis song.ogg
ffmpeg -v error -i song.wav -c:a aac -b:a 128k song.m4a
# A FLAC cut short: its header promises more than it holds.
head -c $(($(stat -c %s song.flac) / 2)) song.flac >cut.flac

copy_gone() {
    [ -z "$(ls -A tmp)" ] || fail "$1: the copy of the input was left: $(ls -A tmp)"
}

# frames LABEL INPUT [ARGS]: the hash of every frame of a render of INPUT
# (a keyed change of mode on the way), its standard error in LABEL.err.
frames() {
    local label=$1 input=$2
    shift 2
    timeout 120 "$BIN" --headless --input "$input" --keys 1=a,2=c --scale 1 --record - "$@" 2>"$label.err" |
        md5sum | cut -d' ' -f1
}

for file in song.wav song.ogg song.flac song.m4a cut.flac; do
    byname=$(frames name "$file")
    piped=$(cat "$file" | frames pipe -)
    rm -f in.fifo
    mkfifo in.fifo
    cat "$file" >in.fifo &
    fifo=$(frames fifo in.fifo)
    wait
    [ "$piped" = "$byname" ] || fail "$file through standard input: other frames than by name ($(cat pipe.err))"
    [ "$fifo" = "$byname" ] || fail "$file through a FIFO: other frames than by name ($(cat fifo.err))"
    # The same words, the input named as it was given.
    sed "s/standard input/$file/" pipe.err | cmp -s - name.err ||
        fail "$file through standard input said $(cat pipe.err), by name $(cat name.err)"
    sed "s/in\.fifo/$file/" fifo.err | cmp -s - name.err ||
        fail "$file through a FIFO said $(cat fifo.err), by name $(cat name.err)"
    copy_gone "$file"
done
grep -q "cut.flac" name.err || fail "the FLAC cut short gives no warning: $(cat name.err)"

# --frames as large as a count goes: the copy's bound (its rate times the
# seconds) never wraps round to a short copy. The value is one whose bound
# for this FLAC's rate would wrap to a few bytes.
huge=$(python3 -c "
M = 2**64
per_second = 22050 * 2 * 4 * 9 // 8
for k in range(1, per_second):
    s = -(-k * M // per_second)
    if (s * per_second) % M < 1000 and (s - 3) * 60 < 2**63:
        print((s - 3) * 60)
        break")
# Noise, so that the FLAC is much longer than the bound's first 64 KiB.
ffmpeg -v error -f lavfi -i anoisesrc=d=3:r=22050:a=0.5 -ac 2 noise.flac
byname=$(frames name noise.flac --frames "$huge")
piped=$(cat noise.flac | frames pipe - --frames "$huge")
[ "$piped" = "$byname" ] || fail "a FLAC through standard input with --frames $huge: other frames than by name"
copy_gone "--frames $huge"

# An endless FLAC stream: the copy stops where the frames end, and a few
# seconds after; the run ends with the frames.
status=0
timeout 60 bash -c "ffmpeg -v quiet -f lavfi -i sine=frequency=300:sample_rate=44100 -f flac - |
    '$BIN' --headless --input - --frames 90 --dump-frame endless.png" 2>endless.err || status=$?
[ "$status" = 0 ] || fail "an endless FLAC with --frames: exit $status: $(cat endless.err)"
[ -s endless.png ] || fail "an endless FLAC with --frames: no frame"
copy_gone "an endless FLAC"

# Bytes of no sound format through a pipe, with --frames or without: refused
# at their first 64 KiB (a file-size limit of 1 MiB would stop any copy that
# went on), with what to do, status 1.
for frames in "--frames 30" ""; do
    status=0
    (ulimit -f 1024; timeout 60 bash -c "cat /dev/zero | '$BIN' --headless --input - $frames" 2>zero.err) || status=$?
    [ "$status" = 1 ] || fail "zeros through a pipe ($frames): exit $status, not 1: $(cat zero.err)"
    grep -q "^kaleidoscope: cannot read input standard input: its first 64 KiB are of no sound format known (.*); if ffmpeg reads it, save it to a file and give that name to --input$" zero.err ||
        fail "zeros through a pipe ($frames): $(cat zero.err)"
    copy_gone "zeros through a pipe"
done

# No room for the copy (a file-size limit stands in for a full disk): said,
# status 1, nothing left.
status=0
(ulimit -f 64; cat song.flac song.flac song.flac | "$BIN" --headless --input - 2>full.err) || status=$?
[ "$status" = 1 ] || fail "no room for the copy: exit $status, not 1: $(cat full.err)"
grep -q "^kaleidoscope: cannot read input standard input: no room for its copy: " full.err ||
    fail "no room for the copy: $(cat full.err)"
copy_gone "no room"

# A stop while the copy is made (the stream sends half and stalls): the run
# ends and the copy goes. Under ThreadSanitizer a signal in a blocked wait is
# held back, so not there.
if [ -z "${KALEIDO_UNDER_TSAN:-}" ]; then
    mkfifo stall.fifo
    (cat cut.flac; exec sleep 30) >stall.fifo &
    writer=$!
    "$BIN" --headless --input - <stall.fifo 2>stop.err &
    pid=$!
    sleep 1
    [ -n "$(ls -A tmp)" ] || fail "a stalled FLAC stream: no copy under way"
    kill -TERM "$pid"
    await_status "$pid" 50
    [ "$status" != hung ] || fail "a stop did not end the copy"
    [ "$status" = 1 ] || fail "a stop while copying: exit $status, not 1: $(cat stop.err)"
    kill "$writer" 2>/dev/null
    wait 2>/dev/null
    copy_gone "a stop while copying"
fi

finish input_pipes
