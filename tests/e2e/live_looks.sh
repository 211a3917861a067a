#!/bin/bash
# The look keys in a real X window (its own Xvfb): F5 and F6 change the look
# at once and never reach the program, and the mode goes on in the new
# palette. The look they chose last is where the next window starts, unless
# --look says otherwise; a damaged state file is passed over and written
# again. Skips (77) without Xvfb, xdotool or xdpyinfo.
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

# window KEYS ARGS...: a window run of its own (config and state folders of
# this test), KEYS typed, then Esc; its screen in out.png.
export XDG_CONFIG_HOME=$PWD/config XDG_STATE_HOME=$PWD/state
window() {
    local keys=$1
    shift
    rm -f out.png
    launch_window "$bin" --input tone.wav --dump-frame out.png "$@" || fail "no window for: $*"
    xdotool windowfocus --sync "$window" || fail "cannot focus the window"
    sleep 0.3
    # shellcheck disable=SC2086
    xdotool key --delay 150 $keys Escape || fail "xdotool key"
    wait "$program_pid" || fail "exit status $? for: $*"
    program_pid=
}
# in_look LOOK: the screen (the clouds mode) is in the look's palette.
in_look() {
    local map=$data/clouds.map
    [ "$1" = classic ] || map=$data/looks/$1/clouds.map
    python3 -c "
import sys; sys.path.insert(0, '$data/../tests/e2e'); import lib_kpng as k
sys.exit(0 if k.read_indexed_png('out.png')[2] == k.map_palette('$map') else 1)"
}
third=$("$bin" --no-config --list-looks | sed -n 4p | tr -d ' ')
state=$XDG_STATE_HOME/kaleidoscope/look
window "a F6 F6 F6"
grep -qx "look = $third" "$state" || fail "F6 three times did not leave $third in $state: $(cat "$state")"
[ "$(find "$XDG_STATE_HOME" -type f | wc -l)" -eq 1 ] || fail "more than the state file in $XDG_STATE_HOME"
window a
in_look "$third" || fail "the next window did not start in $third"
grep -q warning err.txt && fail "a warning: $(cat err.txt)"
window a --look classic
in_look classic || fail "--look classic did not win over the remembered look"
grep -qx "look = $third" "$state" || fail "--look changed the remembered look"
"$bin" --list-looks | grep -qx "\* $third (current)" || fail "--list-looks does not mark the remembered look"
"$bin" --headless --input tone.wav --frames 2 --keys 0=a --dump-frame out.png
in_look classic || fail "a headless run took the remembered look"
# Damaged: passed over with a warning, the window in classic, the file written again.
for damaged in "look = ../$third" "colour = red" "look = no-such-look" "$(head -c 5000 /dev/zero | tr '\0' x)"; do
    printf '%s\n' "$damaged" >"$state"
    window a
    in_look classic || fail "a damaged state file (${damaged:0:20}) did not give classic"
    grep -q "warning: the remembered look in $state is passed over" err.txt ||
        fail "no warning about the damaged state file (${damaged:0:20}): $(cat err.txt)"
    grep -qx "look = classic" "$state" || fail "the damaged state file was not written again: $(head -c 80 "$state")"
done
rm "$state"
mkdir "$state"
window "a F6"
grep -q "warning: the remembered look in $state is passed over: it is a directory" err.txt ||
    fail "no warning about a folder in the state file's place: $(cat err.txt)"
[ "$(grep -c "cannot" err.txt)" -le 1 ] || fail "the write's failure warned more than once: $(cat err.txt)"
rmdir "$state"
echo "PASS"
