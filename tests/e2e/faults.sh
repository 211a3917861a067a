#!/bin/bash
# Faults the headless program must survive: a screen dump that cannot be
# written, input files that end early or are damaged, and inputs that cannot
# be read at all.
# Usage: faults.sh PATH/TO/kaleidoscope
set -u
BIN=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/faults-e2e-XXXXXX)
MOUNTED=()
cleanup() {
    for m in "${MOUNTED[@]}"; do umount "$m" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK" || exit 1

. "$HERE/lib_proc.sh"

# One second of a tone that swells, 8-bit 48 kHz; three seconds at 16 bits.
tone='(math.sin(i * 0.031) * (0.5 + 0.5 * math.sin(i * 0.0002)))'
write_wav one.wav 48000 1 1 48000 "128 + 120 * $tone"
write_wav three16.wav 48000 2 2 $((3 * 48000)) "(30000 if c == 0 else -20000) * $tone"

# --- a screen dump that cannot be written ------------------------------------
# Each case: a message naming the file, exit status 1, and nothing new in the
# directory: no picture under the name, no temporary file beside it.
check_dump_failure() { # label path dir-to-check [exit status, 1 by default]
    local label=$1 path=$2 dir=$3 expected=${4:-1} status=0 before=""
    [ -d "$dir" ] && before=$(ls -A "$dir")
    "$BIN" --headless --input one.wav --frames 5 --dump-frame "$path" 2>dump.err || status=$?
    [ "$status" -eq "$expected" ] || fail "$label: exit $status, not $expected"
    grep -qF "$path" dump.err || fail "$label: the message does not name $path: $(cat dump.err)"
    [ "$(wc -l <dump.err)" -eq 1 ] || fail "$label: expected one line, got: $(cat dump.err)"
    if [ -d "$dir" ] && [ "$(ls -A "$dir")" != "$before" ]; then
        fail "$label: left behind: $(ls -A "$dir")"
    fi
}

# A link planted where the picture goes is replaced, never written through
# (a full device is reached as a full file system below).
mkdir devfull && ln -s /dev/full devfull/full.png
"$BIN" --headless --input one.wav --frames 5 --dump-frame devfull/full.png 2>dump.err || fail "link to a device: exit $?"
[ -f devfull/full.png ] && [ ! -L devfull/full.png ] || fail "link to a device: the link was written through"
# A missing folder is refused before any work, as --record refuses it: exit 2.
check_dump_failure "missing directory" no/such/dir/out.png no 2
mkdir -p isdir/out.png && touch isdir/out.png/keep
check_dump_failure "name of a directory" isdir/out.png isdir

# A read-only and a full file system, where mounting a small tmpfs is allowed.
mkdir ro full
if mount -t tmpfs -o size=64k,ro tmpfs ro 2>/dev/null; then
    MOUNTED+=("$WORK/ro")
    check_dump_failure "read-only file system" ro/out.png ro
else
    echo "skipped: read-only file system (cannot mount)"
fi
if mount -t tmpfs -o size=64k tmpfs full 2>/dev/null; then
    MOUNTED+=("$WORK/full")
    # No room left at all.
    head -c 1M /dev/zero >full/keep 2>/dev/null
    check_dump_failure "full file system" full/out.png full
    # A video through ffmpeg: ffmpeg's own lines are kept to itself, and the
    # one line says what happened.
    if command -v ffmpeg >/dev/null; then
        status=0
        "$BIN" --headless --input three16.wav --record full/out.mp4 2>mp4.err || status=$?
        [ "$status" -eq 1 ] || fail "full file system, mp4: exit $status, not 1"
        [ "$(cat mp4.err)" = "kaleidoscope: cannot write full/out.mp4: No space left on device" ] ||
            fail "full file system, mp4: said $(cat mp4.err)"
        [ "$(ls -A full)" = keep ] || fail "full file system, mp4: left $(ls -A full)"
    fi
else
    echo "skipped: full file system (cannot mount)"
fi

# --- input that ends early or is damaged ---------------------------------------
# What can be read is drawn, the run ends as at the input's end (one cycle,
# the Esc read) with exit status 0, and at most one warning line.
sox_ok=0
command -v sox >/dev/null && sox_ok=1
python3 - <<'EOF'
data = open("one.wav", "rb").read()
# The header of three seconds over one second of samples.
import struct, wave
with wave.open("head3.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(1); w.setframerate(48000)
    w.writeframes(data[44:] * 3)
whole = open("head3.wav", "rb").read()
open("short_data.wav", "wb").write(whole[:44 + 48000])
# Wrong block-align and byte-rate fields, every frame there: no warning.
fmt = whole.index(b"fmt ")
wrong = bytearray(whole)
struct.pack_into("<IH", wrong, fmt + 16, 12345, 3)
open("wrong_fields.wav", "wb").write(wrong)
# A sample rate of 0: a header that says too little to be read.
wrong = bytearray(whole)
struct.pack_into("<I", wrong, fmt + 12, 0)
open("rate_zero.wav", "wb").write(wrong)
# Sixteen-bit stereo cut in the middle of a frame, after 1.25 s.
big = open("three16.wav", "rb").read()
open("cut_frame.wav", "wb").write(big[:44 + 60000 * 4 + 3])
EOF
if [ $sox_ok -eq 1 ]; then
    sox three16.wav -b 16 three.flac 2>/dev/null
    python3 - <<'EOF'
import random
data = bytearray(open("three.flac", "rb").read())
rng = random.Random(7)
third = len(data) // 3
garbled = bytearray(data)
for i in range(third, third + 4000):
    garbled[i] = rng.randrange(256)
open("garbled.flac", "wb").write(garbled)
open("cut.flac", "wb").write(data[:third])
EOF
fi

# Ogg and MP3 from ffmpeg: a whole stream and ones cut in half. An Ogg whose
# end libsndfile cannot find (cut short, or from a pipe) has no known length.
ffmpeg_ok=0
if command -v ffmpeg >/dev/null; then
    ffmpeg_ok=1
    for rate in 22050 44100; do
        ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=300:duration=5:sample_rate=$rate" \
            -c:a libvorbis -q:a 0 "whole$rate.ogg"
    done
    ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=300:duration=5:sample_rate=44100" \
        -c:a libmp3lame -b:a 32k whole.mp3
    for f in whole22050.ogg whole44100.ogg whole.mp3; do
        head -c $(($(stat -c %s "$f") / 2)) "$f" >"cut_${f#whole}"
    done
fi

# name, how it is read (file, pipe: on standard input), least and most frames
# shown, warnings: exactly one naming the file (1), at most one (0), none (n);
# then any keys.
CASES="short_data.wav file 58 66 0
cut_frame.wav file 72 80 0
wrong_fields.wav file 180 180 n"
[ $sox_ok -eq 1 ] && CASES="$CASES
garbled.flac file 45 100 1
cut.flac file 45 100 1"
# A far scripted key after a lone 0 makes the program wait for it: the
# clock must stop at the input's real end, not pass frames up to it.
[ $ffmpeg_ok -eq 1 ] && CASES="$CASES
cut_22050.ogg file 30 300 1
cut_44100.ogg file 30 300 1
cut_44100.ogg pipe 30 300 1
whole44100.ogg pipe 300 300 n
whole22050.ogg pipe 300 300 n 0.5=#0,100000=a
cut_22050.ogg pipe 30 300 1 0.5=#0,100000=a
cut_.mp3 file 30 300 1"
while read -r name via least most warn keys; do
    status=0
    input=$name
    [ "$via" = pipe ] && input=-
    # A hang fails the case (timeout's status), and needs no SIGKILL: SIGTERM suffices.
    timeout -k 5 60 "$BIN" --headless --input "$input" --stats --dump-frame "$name.png" ${keys:+--keys "$keys"} \
        <"$name" 2>"$name.err" || status=$?
    [ "$status" -eq 0 ] || { fail "$name ($via): exit $status: $(cat "$name.err")"; continue; }
    # libmpg123 speaks for itself about a cut MP3; that line is not ours.
    sed -i '/^Warning: Xing stream size/d' "$name.err"
    frames=$(stat_field "$name.err" frames)
    { [ "$frames" -ge "$least" ] && [ "$frames" -le "$most" ]; } || fail "$name ($via): $frames frames shown"
    [ -n "$keys" ] || [ "$(stat_field "$name.err" cycles)" = 1 ] ||
        fail "$name ($via): the run did not end as at the input's end"
    warnings=$(grep -c "warning" "$name.err")
    [ "$warnings" -le 1 ] || fail "$name ($via): $warnings warning lines"
    [ "$warn" != n ] || [ "$warnings" -eq 0 ] || fail "$name ($via): a whole stream warned: $(cat "$name.err")"
    if [ "$warn" = 1 ]; then
        [ "$warnings" -eq 1 ] || fail "$name ($via): no warning line"
        [ "$via" = pipe ] || grep "warning" "$name.err" | grep -qF "$name" ||
            fail "$name: the warning does not name the file"
    fi
    others=$(grep -v -e warning -e '^{' "$name.err")
    [ -z "$others" ] || fail "$name: unexpected output: $others"
    python3 - "$name.png" "$HERE" <<'EOF' || fail "$name: nothing was drawn"
import sys
sys.path.insert(0, sys.argv[2])
from lib_kpng import read_indexed_png
_, _, _, pixels = read_indexed_png(sys.argv[1])
sys.exit(0 if any(pixels) else 1)
EOF
done <<<"$CASES"
[ $sox_ok -eq 1 ] || echo "skipped: damaged FLAC (no sox)"
[ $ffmpeg_ok -eq 1 ] || echo "skipped: damaged Ogg and MP3 (no ffmpeg)"

# --- input that cannot be read ---------------------------------------------------
# One line naming the file and the reason, then the program's own message.
echo "not a sound" >text.wav
: >empty.wav
mkdir folder.wav
python3 -c 'import random, sys; r = random.Random(11); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(20000)))' >noise.wav
cp one.wav locked.wav && chmod 000 locked.wav
check_unreadable() { # label name [runner...]
    local label=$1 name=$2 status=0
    shift 2
    "$@" "$BIN" --headless --input "$name" 2>in.err || status=$?
    [ "$status" -eq 1 ] || fail "$label: exit $status, not 1"
    local lines
    lines=$(wc -l <in.err)
    [ "$lines" -eq 2 ] || fail "$label: $lines lines on standard error: $(cat in.err)"
    head -n 1 in.err | grep -qF "$name" || fail "$label: the first line does not name $name"
    head -n 1 in.err | grep -qF "$name: " || fail "$label: no reason after the name: $(head -n 1 in.err)"
    [ "$(sed -n 2p in.err)" = "Cannot initialize SB." ] || fail "$label: second line: $(sed -n 2p in.err)"
}
check_unreadable "missing file" no_such.wav
check_unreadable "text file" text.wav
check_unreadable "empty file" empty.wav
check_unreadable "directory" folder.wav
grep -qF "folder.wav: it is a folder" in.err || fail "directory: not said to be a folder: $(head -n 1 in.err)"
# A name that would break the line (a newline, an escape sequence) is escaped
# as the option errors are: still one line, and the terminal sees no escape.
status=0
"$BIN" --headless --input $'no\nsuch\e[2J.wav' 2>in.err || status=$?
[ "$status" -eq 1 ] || fail "name with a newline: exit $status, not 1"
[ "$(wc -l <in.err)" -eq 2 ] || fail "name with a newline: not two lines: $(cat -A in.err)"
grep -qF 'cannot read input "no\x0asuch\x1b[2J.wav": No such file or directory' in.err ||
    fail "name with a newline: not escaped: $(cat -A in.err)"
check_unreadable "sample rate 0" rate_zero.wav
grep -q "SF_INFO" in.err && fail "sample rate 0: libsndfile's internal words: $(head -n 1 in.err)"
check_unreadable "random bytes" noise.wav
# What libsndfile says of an MP3 it cannot start on ("does not exist or is
# not a regular file") is not said of a file that is there.
printf 'ID3\3\0\0\0\0\0\12' >tag_only.mp3 && head -c 10 /dev/zero >>tag_only.mp3
check_unreadable "an MP3 tag and nothing else" tag_only.mp3 env PATH=/nonexistent
grep -qF "tag_only.mp3: it looks like MPEG audio (an MP3), but no frame of it can be decoded" in.err ||
    fail "an MP3 tag and nothing else: $(head -n 1 in.err)"
# A list whose part would step libsndfile's walk backwards, for ever: the
# file is refused by name; from a pipe, whose bytes are not looked at first,
# the open is given up on after seconds of work, with the same two lines.
python3 -c '
import struct, sys
fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16)
lst = b"LIST" + struct.pack("<I", 12) + b"INFOzzzz" + struct.pack("<I", 0xFFFFFFF8)
data = b"data" + struct.pack("<I", 8) + bytes(8)
body = b"WAVE" + fmt + lst + data
sys.stdout.buffer.write(b"RIFF" + struct.pack("<I", len(body)) + body)' >steps_back.wav
check_unreadable "a list that steps back" steps_back.wav
grep -qF "LIST chunk is damaged" in.err || fail "a list that steps back: not said: $(head -n 1 in.err)"
status=0
cat steps_back.wav | timeout 60 "$BIN" --headless --input - 2>in.err || status=$?
[ "$status" -eq 1 ] || fail "a list that steps back, from a pipe: exit $status, not 1"
[ "$(head -n 1 in.err)" = "kaleidoscope: cannot read input standard input: reading its header never ends (the file is damaged)" ] ||
    fail "a list that steps back, from a pipe: $(cat in.err)"
[ "$(sed -n 2p in.err)" = "Cannot initialize SB." ] || fail "a list that steps back, from a pipe: second line: $(cat in.err)"
# Permissions do not stop root: read it as nobody when we can switch.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null &&
    setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null &&
    setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$BIN"; then
    chmod 755 "$WORK"
    check_unreadable "unreadable file" locked.wav setpriv --reuid=65534 --regid=65534 --clear-groups
    grep -q "Permission denied" in.err || fail "unreadable file: the reason is not the permission: $(head -n 1 in.err)"
elif [ "$(id -u)" -ne 0 ]; then
    check_unreadable "unreadable file" locked.wav
else
    echo "skipped: unreadable file (cannot drop root)"
fi

finish faults
