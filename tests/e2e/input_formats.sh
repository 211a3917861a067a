#!/bin/bash
# Inputs beyond libsndfile's: WAV streams whose header has a placeholder
# length (as ffmpeg and sox write to a pipe), files only ffmpeg can read
# (M4A/AAC), and a pipe whose sound a recording needs a second time.
# Usage: input_formats.sh PATH/TO/kaleidoscope
set -u
BIN=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
work_dir input-formats
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "ffmpeg is missing: skipped"; exit 77; }
mkdir tmp
export TMPDIR=$WORK/tmp

write_wav x.wav 22050 2 2 66150 '20000 * math.sin(i * (0.05 + 0.001 * c)) * math.sin(i / 9000)'

# quiet LABEL COMMAND...: exit 0 and nothing on standard error.
quiet() {
    local label=$1 status=0
    shift
    "$@" 2>quiet.err || status=$?
    [ $status -eq 0 ] || fail "$label: exit $status"
    [ -s quiet.err ] && fail "$label: said $(cat quiet.err)"
}

# A WAV from a pipe says "length unknown" in its header: read to its real
# end, no warning, the same pictures as the same bytes in a file.
ffmpeg -v error -i x.wav -f wav - >placeholder.wav
head -c 8 placeholder.wav | tail -c 4 | od -An -tx1 | grep -q "ff ff ff ff" || fail "ffmpeg wrote no placeholder length"
quiet "placeholder WAV file" "$BIN" --headless --input placeholder.wav --dump-frame file.png
quiet "placeholder WAV stream" bash -c "ffmpeg -v error -i x.wav -f wav - | '$BIN' --headless --input - --dump-frame pipe.png"
cmp -s file.png pipe.png || fail "the stream and the file give different pictures"
if command -v sox >/dev/null; then
    quiet "sox stream" bash -c "ffmpeg -v error -i x.wav -f wav - | sox -V1 -t wav - -t wav - | '$BIN' --headless --input - --dump-frame sox.png"
    cmp -s file.png sox.png || fail "the sox stream and the file give different pictures"
fi

# What libsndfile cannot read, ffmpeg decodes, the same every time.
ffmpeg -v error -i x.wav -c:a aac -b:a 128k song.m4a
quiet "m4a" "$BIN" --headless --input song.m4a --dump-frame m4a-1.png
quiet "m4a again" "$BIN" --headless --input song.m4a --dump-frame m4a-2.png
cmp -s m4a-1.png m4a-2.png || fail "two renders of the m4a differ"
quiet "m4a to mp4" "$BIN" --headless --input song.m4a --record song.mp4 --scale 1
ffprobe -v error -show_entries stream=codec_type -of csv=p=0 song.mp4 | grep -q audio || fail "m4a to mp4: no sound"

# Without ffmpeg the message says what to install.
mkdir nobin
status=0
PATH=$WORK/nobin "$BIN" --headless --input song.m4a 2>nobin.err || status=$?
[ $status -ne 0 ] || fail "m4a without ffmpeg: exit 0"
grep -q "install" nobin.err || fail "m4a without ffmpeg: $(cat nobin.err)"

# A pipe whose sound the video needs too: read once, nothing left behind.
quiet "m4a through a pipe into an mp4" \
    bash -c "ffmpeg -v error -i song.m4a -f wav - | '$BIN' --headless --input - --record piped.mp4 --scale 1"
ffprobe -v error -show_entries stream=codec_type -of csv=p=0 piped.mp4 | grep -q audio || fail "piped mp4: no sound"
LENGTH=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 piped.mp4)
python3 -c "import sys; sys.exit(abs(float('${LENGTH:-0}') - 3.0) > 0.3)" || fail "piped mp4: sound of $LENGTH s, not 3"
[ -z "$(ls -A tmp)" ] || fail "the copy of the input was left: $(ls -A tmp)"

# An endless stream: only what the frames take is copied, and the run ends.
# The same from a real WAV's bytes: the copy's header matches the copy, so
# nothing is said of the file being short.
for source in "ffmpeg -v quiet -f lavfi -i sine=frequency=300:sample_rate=44100 -f wav -" "cat x.wav"; do
    quiet "$source into an mp4 of 1 s" \
        bash -c "$source | timeout 60 '$BIN' --headless --input - --record endless.mp4 --frames 60 --scale 1"
    LENGTH=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 endless.mp4)
    python3 -c "import sys; sys.exit(abs(float('${LENGTH:-0}') - 1.0) > 0.1)" ||
        fail "$source into an mp4 of 1 s: sound of $LENGTH s"
    [ -z "$(ls -A tmp)" ] || fail "$source: the copy of the input was left: $(ls -A tmp)"
done

finish input_formats
