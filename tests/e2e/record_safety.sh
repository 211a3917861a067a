#!/bin/bash
# Outputs that must be refused before any work, and writes nobody else can
# redirect: the input is never replaced, a read-only or sticky target is
# refused up front, a failed picture sequence leaves nothing, ffmpeg writes
# only in a folder of ours, binary never goes to a terminal.
# Usage: record_safety.sh PATH/TO/kaleidoscope
set -u
BIN=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
work_dir record-safety
chmod 755 "$WORK"


write_wav x.wav 48000 1 1 12000 '128 + 100 * math.sin(i * 0.03)'

# refused LABEL ARGS...: exit 2, one line, and no file changed.
listing() { find . -mindepth 1 -path ./refused.err -prune -o -printf '%p %s %m %T@\n' | sort; }
refused() {
    local label=$1 before status=0
    shift
    before=$(listing)
    "$BIN" --headless "$@" 2>refused.err </dev/null || status=$?
    [ "$status" -eq 2 ] || fail "$label: exit $status, not 2 ($(cat refused.err))"
    [ "$(wc -l <refused.err)" -eq 1 ] || fail "$label: expected one line: $(cat refused.err)"
    [ "$before" = "$(listing)" ] || fail "$label: something changed"
}

# --- the output never replaces the input --------------------------------------
cp x.wav song.png && cp x.wav song.y4m && cp x.wav song.mkv && ln -s x.wav link.y4m && mkdir frames
ln x.wav frames/00003.png
refused "dump over the input" --input song.png --dump-frame song.png
refused "y4m over the input" --input song.y4m --record song.y4m
refused "video over the input" --input song.mkv --record song.mkv
refused "a link to the input" --input x.wav --record link.y4m
refused "a frame that is the input" --input x.wav --record 'frames/%05d.png'
"$BIN" --headless --input - --record song.y4m <song.y4m 2>stdin.err
[ $? -eq 2 ] || fail "standard input read from the target: not refused"
cmp -s x.wav song.y4m || fail "standard input read from the target: it was replaced"
grep -q "input file" refused.err || fail "the message does not say it is the input: $(cat refused.err)"
# Two outputs that would be one file.
mkdir seqdump
refused "a dump that is a frame of the sequence" --input x.wav --record 'seqdump/%05d.png' --dump-frame seqdump/00003.png
refused "a dump that is a frame, named another way" --input x.wav --record 'seqdump/f%d.png' --dump-frame ./seqdump/../seqdump/f12.png
"$BIN" --headless --input x.wav --frames 3 --record 'seqdump/%05d.png' --dump-frame seqdump/3.png 2>seqdump.err ||
    fail "a dump beside the frames, not one of them: exit $? ($(cat seqdump.err))"
rm -rf seqdump
rm -rf frames

# --- binary never to a terminal ----------------------------------------------------
python3 - "$BIN" <<'PY' || FAILED=1
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "--headless", "--input", "x.wav", "--record", "-"])
out = b""
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
_, status = os.waitpid(pid, 0)
if os.waitstatus_to_exitcode(status) != 2 or b"terminal" not in out or b"YUV4MPEG2" in out:
    print("FAIL: --record - on a terminal:", os.waitstatus_to_exitcode(status), out[:200])
    sys.exit(1)
PY

# --- targets that may not be replaced, refused up front -------------------------------
# Run as an ordinary user (root may replace anything).
AS_USER=()
if [ "$(id -u)" -eq 0 ]; then
    if command -v setpriv >/dev/null; then AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
fi
if [ "$(id -u)" -ne 0 ] || [ ${#AS_USER[@]} -gt 0 ]; then
    mkdir -m 777 open && cp x.wav open/in.wav && chmod 644 open/in.wav
    echo old >open/ro.y4m && chmod 444 open/ro.y4m
    [ "$(id -u)" -eq 0 ] || chmod 444 open/ro.y4m
    status=0
    "${AS_USER[@]}" "$BIN" --headless --input open/in.wav --record open/ro.y4m 2>ro.err || status=$?
    [ $status -eq 2 ] || fail "read-only target: exit $status, not 2"
    grep -q "not writable" ro.err || fail "read-only target: $(cat ro.err)"
    [ "$(cat open/ro.y4m)" = old ] && [ "$(stat -c %a open/ro.y4m)" = 444 ] || fail "read-only target was replaced"
    if [ "$(id -u)" -eq 0 ]; then
        # Someone else's file in a sticky folder: the rename at the end would fail.
        mkdir -m 1777 sticky && echo old >sticky/theirs.y4m && chmod 666 sticky/theirs.y4m
        status=0
        "${AS_USER[@]}" "$BIN" --headless --input open/in.wav --record sticky/theirs.y4m 2>sticky.err || status=$?
        [ $status -eq 2 ] || fail "sticky folder: exit $status, not 2"
        grep -q "sticky" sticky.err || fail "sticky folder: $(cat sticky.err)"
        [ "$(cat sticky/theirs.y4m)" = old ] || fail "sticky folder: the file changed"
        [ "$(ls -A sticky)" = theirs.y4m ] || fail "sticky folder: left $(ls -A sticky)"
    fi
fi

# --- a picture sequence that fails part way leaves nothing -----------------------------
mkdir seq && mkdir seq/00005.png
status=0
"$BIN" --headless --input x.wav --record 'seq/%05d.png' 2>seq.err || status=$?
[ $status -eq 1 ] || fail "failing sequence: exit $status, not 1"
[ "$(ls -A seq)" = 00005.png ] || fail "failing sequence left: $(ls -A seq | head -3)"

# --- a file-size limit is a write error: its message, exit 1, nothing left --------------
# (a frame of 640 x 480 does not fit in 1 KiB, nor 15 of them in 1 MiB)
mkdir limited
for target in 'limited/%05d.png' limited/out.y4m; do
    status=0
    (ulimit -f 1000; [ "${target%.png}" = "$target" ] || ulimit -f 1
     exec "$BIN" --headless --input x.wav --record "$target") 2>limit.err || status=$?
    [ $status -eq 1 ] || fail "file-size limit, $target: exit $status, not 1 ($(cat limit.err))"
    grep -q "File too large" limit.err || fail "file-size limit, $target: $(cat limit.err)"
    [ -z "$(ls -A limited)" ] || fail "file-size limit, $target: left $(ls -A limited | head -3)"
done

# --- a signal that ends the run leaves no frame of a sequence ---------------------------
write_wav long.wav 8000 1 1 $((60 * 8000)) '128 + 100 * math.sin(i * 0.03)'
for sig in USR1 ALRM; do
    mkdir killed
    "$BIN" --headless --input long.wav --record 'killed/%05d.png' 2>killed.err &
    pid=$!
    for _ in $(seq 100); do [ -e killed/00010.png ] && break; sleep 0.1; done
    [ -e killed/00010.png ] || fail "$sig: no frames written: $(cat killed.err)"
    kill -"$sig" "$pid"
    await_status "$pid" 100 2>/dev/null
    [ "$status" != hung ] && [ "$status" -gt 128 ] || fail "$sig: exit $status"
    [ -z "$(ls -A killed)" ] || fail "$sig: left $(ls -A killed | wc -l) frames"
    rm -rf killed
done

# --- ffmpeg writes only into a folder of ours ------------------------------------------
# A stand-in ffmpeg says where it was asked to write and how that folder is kept.
mkdir bin
cat >bin/ffmpeg <<'SH'
#!/bin/bash
for last; do :; done
out=${last#file:}
stat -c %a "$(dirname "$out")" >"$FAKE_LOG"
echo "$out" >>"$FAKE_LOG"
cat >/dev/null
echo video >"$out"
SH
chmod 755 bin/ffmpeg
FAKE_LOG=$WORK/fake.log PATH=$WORK/bin:$PATH "$BIN" --headless --input x.wav --record clip.mp4 2>fake.err ||
    fail "stand-in ffmpeg: exit $? ($(cat fake.err))"
[ "$(head -1 fake.log)" = 700 ] || fail "ffmpeg's output folder is mode $(head -1 fake.log), not 700"
[ "$(sed -n 2p fake.log | xargs basename)" = clip.mp4 ] || fail "ffmpeg wrote $(sed -n 2p fake.log)"
[ "$(cat clip.mp4)" = video ] || fail "the video was not moved into place"
ls -d clip.partial-* >/dev/null 2>&1 && fail "the private folder was left"

finish record_safety
