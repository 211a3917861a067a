#!/bin/bash
# A live recording with captured sound whose files can grow no more (here a
# file-size limit: the same failed write as a full disk): the first write of
# the sound that fails ends the run at once, through the shut-down, with a
# line that says why, status 1 and nothing left behind. Capture is SDL's disk
# audio driver reading a file of one level. Skips (77) without ffmpeg.
set -u
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
BIN=$(realpath "$1")
need_tools ffmpeg python3
work_dir live-disk-full
FAIL_FAST=1
fail_context() { sed 's/^/  stderr: /' err.txt 2>/dev/null; }

# A steady level: the picture hardly moves, so the video stays small and the
# sound (about 90 kB a second) is the file that reaches the limit.
python3 -c 'import struct; open("level.raw", "wb").write(struct.pack("<h", 12345) * 48000 * 60)'

(
    ulimit -f 300 # KiB, for each file the program and its encoder write
    SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN="$WORK/level.raw" SDL_DISKAUDIODELAY=10 \
        exec "$BIN" --record out.mp4 --stats 2>err.txt
) &
pid=$!
# Nothing stops it but the failed write.
await_status "$pid" 200
[ "$status" = hung ] && fail "the run went on after the sound could no longer be written"
[ "$status" = 1 ] || fail "exit status $status, expected 1"
grep -q '^kaleidoscope: cannot write out.mp4: File too large' err.txt || fail "no line of ours that says why"
grep -q '"keys_read":1,' err.txt || fail "the run did not end through its shut-down"
[ -e out.mp4 ] && fail "a cut recording was left as if it were whole"
ls out.partial-* >/dev/null 2>&1 && fail "temporary files were left"

finish live_disk_full
