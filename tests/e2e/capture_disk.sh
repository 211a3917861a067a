#!/bin/bash
# Live capture through SDL's disk audio driver: a file of one constant 16-bit
# level is the capture device. The live run must draw the same figure as the
# headless run of that level, end on SIGTERM with status 0, and choose
# devices by name; a KALEIDO_CAPTURE of no back-end is warned about once.
set -u
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
BIN=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
work_dir capture-disk
TMP=$WORK
FAIL_FAST=1

export SDL_VIDEODRIVER=offscreen
LEVEL=12345 # card sample 176: a figure that silence (128) does not draw
python3 -c 'import struct, sys; open("level.raw", "wb").write(struct.pack("<h", int(sys.argv[1])) * 48000 * 20)' "$LEVEL"
write_wav level.wav 48000 1 2 48000 "$LEVEL"
write_wav silence.wav 48000 1 1 48000 128

# Runs the live machine on the disk driver for about 1.5 s, then SIGTERM.
# Prints the exit status; a run that does not end within 10 s more fails.
run_live() {
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN="$TMP/level.raw" SDL_DISKAUDIODELAY=10 \
        "$BIN" "$@" 2>>live.err &
    local pid=$!
    sleep 1.5
    kill -TERM "$pid"
    await_exit "$pid" 100
}

figure() {
    PYTHONPATH="$HERE" python3 - "$1" <<'EOF'
import sys
import lib_kpng as kpng
w, h, _, px = kpng.read_indexed_png(sys.argv[1])
print(" ".join("%d,%d" % (i % w, i // w) for i in range(len(px)) if px[i]))
EOF
}

"$BIN" --headless --input level.wav --keys "0.5=esc" --dump-frame level.png || fail "headless reference run"
"$BIN" --headless --input silence.wav --keys "0.5=esc" --dump-frame silence.png || fail "headless silence run"
expected=$(figure level.png)
silent=$(figure silence.png)
[ "$(wc -w <<<"$expected")" -eq 12 ] || fail "reference figure has not 12 points: $expected"
[ "$expected" != "$silent" ] || fail "the level draws the same figure as silence"

status=$(run_live --dump-frame live.png)
[ "$status" = 0 ] || fail "live capture run ended with $status: $(cat live.err)"
got=$(figure live.png)
[ "$got" = "$expected" ] || fail "live capture drew [$got], expected [$expected]"

# KALEIDO_CAPTURE that names no back-end: said once, with the ones there
# are, and the capture goes on as auto chooses; an empty one is unset.
: >live.err
status=$(KALEIDO_CAPTURE=alsa run_live --dump-frame env.png)
[ "$status" = 0 ] || fail "KALEIDO_CAPTURE=alsa: the run ended with $status: $(cat live.err)"
[ "$(figure env.png)" = "$expected" ] || fail "KALEIDO_CAPTURE=alsa drew another figure: $(cat live.err)"
[ "$(grep -c KALEIDO_CAPTURE live.err)" = 1 ] &&
    grep -qx 'kaleidoscope: warning: KALEIDO_CAPTURE needs sdl, pulse, pipewire or auto, not "alsa"; auto chooses' live.err ||
    fail "KALEIDO_CAPTURE=alsa: $(cat live.err)"
for value in "" sdl; do
    KALEIDO_CAPTURE=$value SDL_AUDIODRIVER=disk "$BIN" --list-devices >/dev/null 2>err.txt ||
        fail "--list-devices, KALEIDO_CAPTURE=$value: $(cat err.txt)"
    ! grep -q KALEIDO_CAPTURE err.txt || fail "KALEIDO_CAPTURE=$value: $(cat err.txt)"
done

# The level's figure, and at most the silence read past the end of the file.
level_then_silence() {
    local p
    local got=" $(figure "$1") "
    for p in $expected; do [[ "$got" == *" $p "* ]] || return 1; done
    for p in $got; do [[ " $expected $silent " == *" $p "* ]] || return 1; done
}
# --input on the live machine: the file plays (here into the disk driver's
# output file) and the run ends by itself at its end, on any audio driver.
run_to_end() {
    "$@" 2>>live.err &
    local pid=$!
    await_exit "$pid" 150
}
status=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$TMP/played.raw" SDL_DISKAUDIODELAY=10 \
    run_to_end "$BIN" --input level.wav --dump-frame played.png)
[ "$status" = 0 ] || fail "live --input ended with $status: $(cat live.err)"
level_then_silence played.png || fail "live --input drew [$(figure played.png)]"
python3 - "$LEVEL" <<'EOF' || fail "live --input did not play the file"
import struct, sys
data = open("played.raw", "rb").read()
level = int(sys.argv[1])
frames = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
assert frames.count(level) == 48000, "%d frames of the level played" % frames.count(level)
EOF
status=$(SDL_AUDIODRIVER=no-such-driver run_to_end "$BIN" --quiet --input level.wav --dump-frame silent.png)
[ "$status" = 0 ] || fail "live --input without audio output ended with $status: $(cat live.err)"
level_then_silence silent.png || fail "live --input without audio output drew [$(figure silent.png)]"

# Devices by name.
list=$(SDL_AUDIODRIVER=disk "$BIN" --list-devices) || fail "--list-devices failed"
grep -q '^\* .* (default)$' <<<"$list" || fail "no default marked in: $list"
name=$(sed -n 's/^\* \(.*\) (default)$/\1/p' <<<"$list" | head -n 1)
part=$(tr '[:lower:]' '[:upper:]' <<<"${name:2:6}")
status=$(run_live --device "$part" --dump-frame named.png)
[ "$status" = 0 ] || fail "--device \"$part\" ended with $status: $(cat live.err)"
[ "$(figure named.png)" = "$expected" ] || fail "--device \"$part\" drew another figure"

SDL_AUDIODRIVER=disk "$BIN" --device "no such device at all" 2>err.txt
status=$?
[ "$status" = 2 ] || fail "unknown --device exited $status"
grep -q 'no capture device matches "no such device at all"' err.txt || fail "unknown --device message: $(cat err.txt)"
grep -qF "$name" err.txt || fail "unknown --device does not list the devices: $(cat err.txt)"

# No audio at all, or only SDL's dummy driver (which has no device to
# capture from): the card is absent, and no window opens.
for driver in no-such-driver dummy; do
    SDL_AUDIODRIVER=$driver "$BIN" >out.txt 2>err.txt
    status=$?
    [ "$status" = 1 ] || fail "audio driver $driver exited $status"
    grep -q 'Cannot initialize SB.' err.txt || fail "audio driver $driver message: $(cat err.txt)"
    [ ! -s out.txt ] || fail "audio driver $driver wrote to standard output"
done
echo "capture_disk: ok"
