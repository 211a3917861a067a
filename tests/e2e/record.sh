#!/bin/bash
# --record end to end: Y4M, PNG sequence, ffmpeg, write errors and bad names.
# Usage: record.sh PATH/TO/kaleidoscope
set -u
BIN=$(realpath "$1")
HERE=$(dirname "$(realpath "$0")")
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
work_dir record-e2e


# 2 s of 48 kHz 8-bit mono: a tone that swells, so the picture moves.
write_wav x.wav 48000 1 1 96000 '128 + 120 * math.sin(i * 0.031) * math.sin(i * 0.00005 + 0.3)'

frames_shown() { # the machine's own count of frames, from --stats
    python3 -c 'import json,sys; print(json.loads(sys.stdin.read().strip().splitlines()[-1])["frames"])' <"$1"
}

# The run shows one frame per 1/60 s of the 2 s input; the program may draw a
# frame or two more after the input's end before it reads its Esc.
check_frame_count() { # what count, shown
    if [ "$2" -lt 120 ] || [ "$2" -gt 125 ]; then fail "$3: $2 frames shown for 2 s of input"; fi
    if [ "$1" != "$2" ]; then fail "$3: $1 frames recorded, $2 shown"; fi
}

# --- Y4M -------------------------------------------------------------------
"$BIN" --headless --input x.wav --record out.y4m --stats 2>y4m.err || fail "y4m run: exit $?"
SHOWN=$(frames_shown y4m.err)
python3 - "$SHOWN" <<'EOF' || FAILED=1
import sys
data = open("out.y4m", "rb").read()
header = b"YUV4MPEG2 W640 H480 F60:1 Ip A1:1 C444\n"
frame = 6 + 3 * 640 * 480
if not data.startswith(header):
    print("FAIL: y4m header", data[:60]); sys.exit(1)
body = len(data) - len(header)
if body % frame != 0:
    print("FAIL: y4m frames of the wrong size:", body, "bytes"); sys.exit(1)
count = body // frame
for k in range(count):
    if data[len(header) + k * frame:len(header) + k * frame + 6] != b"FRAME\n":
        print("FAIL: frame", k, "has no FRAME marker"); sys.exit(1)
open("y4m.count", "w").write(str(count))
EOF
[ -f y4m.count ] && check_frame_count "$(cat y4m.count)" "$SHOWN" "y4m"
ls out.partial-* >/dev/null 2>&1 && fail "y4m: a temporary file was left"

# --- PNG sequence ------------------------------------------------------------
mkdir frames
"$BIN" --headless --input x.wav --record 'frames/%05d.png' --dump-frame last.png --stats 2>png.err \
    || fail "png run: exit $?"
SHOWN=$(frames_shown png.err)
COUNT=$(find frames -name '*.png' | wc -l)
check_frame_count "$COUNT" "$SHOWN" "png sequence"
LAST=$(printf 'frames/%05d.png' $((COUNT - 1)))
[ -f frames/00000.png ] || fail "png sequence does not start at 00000"
cmp -s "$LAST" last.png || fail "$LAST differs from --dump-frame"

# --- ffmpeg --------------------------------------------------------------------
if command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null; then
    "$BIN" --headless --input x.wav --record 'song -1.mp4' --stats 2>mp4.err || fail "mp4 run: exit $?"
    SHOWN=$(frames_shown mp4.err)
    ffprobe -v error -show_entries stream=codec_type,width,height,r_frame_rate,nb_frames,duration \
        -of json 'song -1.mp4' >probe.json || fail "ffprobe cannot read the mp4"
    python3 - "$SHOWN" <<'EOF' || FAILED=1
import json, sys
shown = int(sys.argv[1])
streams = json.load(open("probe.json"))["streams"]
video = [s for s in streams if s["codec_type"] == "video"]
audio = [s for s in streams if s["codec_type"] == "audio"]
ok = True
if len(video) != 1 or (video[0]["width"], video[0]["height"]) != (1280, 960) or video[0]["r_frame_rate"] != "60/1":
    print("FAIL: mp4 video stream", video); ok = False
elif int(video[0]["nb_frames"]) != shown:
    print("FAIL: mp4 has", video[0]["nb_frames"], "frames,", shown, "shown"); ok = False
if len(audio) != 1 or abs(float(audio[0]["duration"]) - 2.0) > 0.1:
    print("FAIL: mp4 audio stream", audio); ok = False
sys.exit(0 if ok else 1)
EOF
    ls song*.partial* >/dev/null 2>&1 && fail "mp4: a temporary file was left"
    # Lossy kinds are 2x unless asked, so the one-pixel dots keep their colours.
    for kind in mkv:1280 webm:1280 gif:640; do
        ext=${kind%:*}
        "$BIN" --headless --input x.wav --frames 30 --record "short.$ext" 2>/dev/null || fail "$ext run: exit $?"
        ffprobe -v error -show_entries stream=width -of csv=p=0 "short.$ext" | grep -qx "${kind#*:}" \
            || fail "$ext: no ${kind#*:} pixel wide video"
        # The sound stops with the pictures when the run stops early.
        LENGTH=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "short.$ext")
        python3 -c "import sys; sys.exit(abs(float('$LENGTH') - 0.5) > 0.1)" \
            || fail "$ext: 30 frames last $LENGTH s"
    done
    # Sizes: the 2x video keeps the colours of the PNG at 2x; a chosen video
    # size holds the largest whole scale, centred on black.
    "$BIN" --headless --input x.wav --record sized.mp4 --dump-frame sized.png --scale 2 2>/dev/null \
        || fail "2x mp4 run: exit $?"
    read -r PSNR _ < <(python3 "$HERE/lib_psnr.py" sized.mp4 sized.png 119)
    python3 -c "import sys; sys.exit(float('$PSNR') < 40)" || fail "2x mp4: PSNR $PSNR dB against the PNG, under 40"
    "$BIN" --headless --input x.wav --record hd.mp4 --video-size 1920x1080 2>/dev/null || fail "hd run: exit $?"
    [ "$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 hd.mp4)" = 1920,1080 ] || fail "hd: not 1920x1080"
    read -r PSNR BORDER < <(python3 "$HERE/lib_psnr.py" hd.mp4 sized.png 119 320 60)
    python3 -c "import sys; sys.exit(float('$PSNR') < 40 or int('$BORDER') > 20)" \
        || fail "hd: the 2x picture at (320, 60) has PSNR $PSNR dB, the border luma reaches $BORDER"
    # ffmpeg is killed and its file removed when the program exits on its own road.
    "$BIN" --headless --input missing.wav --record gone.mp4 >/dev/null 2>&1
    ls gone* >/dev/null 2>&1 && fail "an exit before shut-down left an mp4 behind"
else
    echo "ffmpeg or ffprobe is missing: skipping the encoded videos"
fi

# --- errors ----------------------------------------------------------------------
# An exit before shut-down (no sound card: exit 1) leaves no temporary file.
"$BIN" --headless --input missing.wav --record gone.y4m >/dev/null 2>&1
[ $? -eq 1 ] || fail "missing input: expected exit 1"
ls gone* >/dev/null 2>&1 && fail "an exit before shut-down left a y4m behind"

"$BIN" --headless --input x.wav --record /dev/full 2>full.err
STATUS=$?
[ $STATUS -ne 0 ] || fail "/dev/full: exit 0"
grep -q "/dev/full" full.err || fail "/dev/full: the message does not name the file: $(cat full.err)"
# A link planted where the recording goes is replaced, never written through.
ln -s /dev/full full.y4m
"$BIN" --headless --input x.wav --record full.y4m --frames 3 2>link.err || fail "link to a device: exit $?"
[ -f full.y4m ] && [ ! -L full.y4m ] || fail "link to a device: the link was written through"

mkdir readonly
chmod 555 readonly
if [ "$(id -u)" -ne 0 ]; then
    "$BIN" --headless --input x.wav --record readonly/out.y4m 2>ro.err
    [ $? -ne 0 ] || fail "read-only directory: exit 0"
    grep -q "readonly/out.y4m" ro.err || fail "read-only directory: the message does not name the file"
    [ -z "$(ls -A readonly)" ] || fail "read-only directory: something was written"
fi
"$BIN" --headless --input x.wav --record nowhere/out.y4m 2>nodir.err
[ $? -eq 2 ] || fail "missing directory: expected exit 2"
grep -q "nowhere/out.y4m" nodir.err || fail "missing directory: the message does not name the file"
[ -e nowhere ] && fail "missing directory: it was created"

"$BIN" --headless --input x.wav --record out.avi 2>avi.err
[ $? -eq 2 ] || fail "unknown extension: expected exit 2"
grep -q "out.avi" avi.err || fail "unknown extension: the message does not name the file"
[ -e out.avi ] && fail "unknown extension: a file was written"

# "-" and /dev/stdout: the same stream on standard output, into a file or a pipe.
"$BIN" --headless --input x.wav --record - >stdout.y4m || fail "--record -: exit $?"
cmp -s stdout.y4m out.y4m || fail "--record - differs from the .y4m file"
"$BIN" --headless --input x.wav --record /dev/stdout | cmp -s - out.y4m || fail "--record /dev/stdout into a pipe differs"

# No progress line when standard error is not a terminal.
write_wav long.wav 8000 1 1 64000 128
"$BIN" --headless --input long.wav 2>long.err || fail "long run: exit $?"
[ -s long.err ] && fail "a progress line went to a file: $(cat long.err)"

finish record
