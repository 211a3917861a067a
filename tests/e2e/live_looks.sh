#!/bin/bash
# The look keys in a real X window (its own Xvfb): F5 and F6 change the look
# at once and never reach the program, and the mode goes on in the new
# palette. Skips (77) without Xvfb, xdotool or xdpyinfo.
set -u
bin=$(realpath "$1")
data=$(realpath "$(dirname "$(realpath "$0")")/../../data")
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
need_tools Xvfb xdotool xdpyinfo python3
window_test live_looks

FAIL_FAST=1
fail_context() {
    echo "--- stdout"; cat out.txt 2>/dev/null
    echo "--- stderr"; cat err.txt 2>/dev/null
}

start_xvfb 0 0 xvfb.log || { echo "SKIP: no X display could be started"; exit 77; }
export DISPLAY=$display

write_wav tone.wav 8000 1 1 240000 \
    '128 + 100 * math.sin(2 * math.pi * 440 * i / rate) * math.sin(2 * math.pi * 0.7 * i / rate)'

launch_window "$bin" --input tone.wav --stats --no-config --dump-frame out.png
case $? in
1) grep -q "Cannot initialize SB." err.txt && { echo "SKIP: no live input"; exit 77; }
   fail "the program ended before its window appeared" ;;
2) fail "no window named kaleidoscope" ;;
esac
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
sleep 0.5
# The clouds mode, then three looks on and one back: the second look after classic.
xdotool key --delay 150 a F6 F6 F6 F5 || fail "xdotool key"
sleep 0.5
xdotool key Escape || fail "xdotool key Escape"
for _ in $(seq 50); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "still running 5 s after Esc"
wait "$program_pid"
status=$?
program_pid=
[ "$status" -eq 0 ] || fail "exit status $status"

second=$("$bin" --no-config --list-looks | sed -n 3p | tr -d ' ')
DATA=$data SECOND=$second python3 - <<'PYEOF' || fail "the look keys"
import json, os, sys
sys.path.insert(0, os.path.join(os.environ["DATA"], "..", "tests", "e2e"))
import lib_kpng as kpng
stats = json.loads([l for l in open("err.txt") if l.startswith("{")][-1])
ok = True
if stats["keys_read"] != 2:  # a and Esc: F5 and F6 are the window's
    print("keys_read is", stats["keys_read"], "not 2"); ok = False
_, _, palette, pixels = kpng.read_indexed_png("out.png")
want = kpng.map_palette(os.path.join(os.environ["DATA"], "looks", os.environ["SECOND"], "clouds.map"))
if palette != want:
    print("the screen at the end is not in the look", os.environ["SECOND"]); ok = False
if not any(pixels):
    print("nothing drawn"); ok = False
sys.exit(0 if ok else 1)
PYEOF
grep -q "keys_read" err.txt || fail "no stats"
echo "PASS"
