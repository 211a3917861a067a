#!/bin/bash
# --from / --to: a clip's frames are exactly those of the whole recording,
# its sound is that part of the input, and a clip past the end is refused.
# Usage: record_clip.sh PATH/TO/kaleidoscope
set -u
BIN=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
work_dir record-clip

# 8 s at 8 kHz: a tone that grows louder all the way, so frames differ and
# the level tells where in the input a sound comes from.
write_wav x.wav 8000 1 1 64000 '128 + 14 * (1 + i / 8000) * math.sin(i * 0.3)'

# Hashes of every frame of a y4m stream on standard input, one a line.
frame_hashes() {
    python3 -c '
import hashlib, sys
data = sys.stdin.buffer
header = data.readline()
frame = 6 + 3 * 640 * 480
while True:
    chunk = data.read(frame)
    if len(chunk) < frame:
        break
    print(hashlib.sha1(chunk).hexdigest())
'
}

"$BIN" --headless --input x.wav --record - | frame_hashes >whole.txt
"$BIN" --headless --input x.wav --record - --from 5 --to 7 | frame_hashes >clip.txt
[ "$(wc -l <clip.txt)" -eq 120 ] || fail "--from 5 --to 7: $(wc -l <clip.txt) frames, not 120"
sed -n 301,420p whole.txt | cmp -s - clip.txt || fail "--from 5 --to 7: not frames 300..419 of the whole recording"
"$BIN" --headless --input x.wav --record - --from 0:07.5 | frame_hashes >tail.txt
tail -n +451 whole.txt | cmp -s - tail.txt || fail "--from 1:07.5 to the end: not the whole recording's last frames"

# The clip's sound is that part of the input.
if command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null; then
    "$BIN" --headless --input x.wav --record clip.mkv --from 5 --to 7 2>mkv.err || fail "mkv clip: exit $?"
    LENGTH=$(ffprobe -v error -show_entries format=duration -of csv=p=0 clip.mkv)
    python3 -c "import sys; sys.exit(abs(float('${LENGTH:-0}') - 2.0) > 0.25)" || fail "mkv clip: lasts $LENGTH s, not 2"
    # Its level is the input's from 5 s on (about 6.5 times that of the start).
    ffmpeg -v error -i clip.mkv -map 0:a:0 -ac 1 -ar 8000 -f s16le -t 2 clip.raw
    ffmpeg -v error -ss 5 -i x.wav -ac 1 -ar 8000 -f s16le -t 2 part.raw
    ffmpeg -v error -i x.wav -ac 1 -ar 8000 -f s16le -t 2 start.raw
    python3 - <<'PY' || fail "mkv clip: its sound is not the input's from 5 s"
import struct, sys
def levels(name):
    raw = open(name, "rb").read()
    s = struct.unpack("<%dh" % (len(raw) // 2), raw)
    return [(sum(x * x for x in s[k:k + 800]) / 800) ** 0.5 for k in range(0, len(s) - 799, 800)]
clip, part, start = levels("clip.raw")[3:], levels("part.raw")[3:], levels("start.raw")[3:]
mean = lambda v: sum(v) / len(v)
sys.exit(0 if len(clip) >= 15 and abs(mean(clip) / mean(part) - 1) < 0.15 and mean(clip) > 2 * mean(start) else 1)
PY
fi

# A clip that starts after the input's end: a failure that leaves no file.
status=0
"$BIN" --headless --input x.wav --record late.y4m --from 9 2>late.err || status=$?
[ $status -eq 1 ] || fail "--from after the end: exit $status, not 1"
grep -q "before --from" late.err || fail "--from after the end: $(cat late.err)"
ls late* 2>/dev/null | grep -v late.err && fail "--from after the end left a file"

finish record_clip
