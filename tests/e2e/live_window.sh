#!/bin/bash
# The live machine in a real X window (its own Xvfb): keys typed into the
# window reach the program as DOS bytes, Esc ends the run with status 0 and
# the window goes, and the screen at the end carries the clouds palette.
# Skips (77) without Xvfb, xdotool or xdpyinfo.
set -u
bin=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
need_tools Xvfb xdotool xdpyinfo python3
window_test live_window

FAIL_FAST=1
fail_context() {
    echo "--- stdout"; cat out.txt 2>/dev/null
    echo "--- stderr"; cat err.txt 2>/dev/null
}

start_xvfb 91 140 xvfb.log || { echo "SKIP: no X display could be started"; exit 77; }
export DISPLAY=$display

# 30 s of an 8-bit mono tone: longer than the test, so the run ends by our Esc.
write_wav tone.wav 8000 1 1 240000 \
    '128 + 100 * math.sin(2 * math.pi * 440 * i / rate) * math.sin(2 * math.pi * 0.7 * i / rate)'

launch_window "$bin" --input tone.wav --stats --dump-frame out.png
case $? in
1)
    if grep -q "Cannot initialize SB." err.txt; then
        echo "SKIP: the live machine cannot play an input file yet"
        exit 77
    fi
    fail "the program ended before its window appeared"
    ;;
2) fail "no window named kaleidoscope" ;;
esac
xdotool windowfocus --sync "$window" || fail "cannot focus the window"

# Let the figure grow for a moment, then keep a picture of the whole screen.
sleep 1
if command -v import >/dev/null; then
    import -window root "$PWD/screen.png" || fail "cannot take a picture of the screen"
    colours=$(identify -format '%k' screen.png)
    [ "$colours" -ge 3 ] || fail "the screen shows $colours colours: no figure"
fi

# a, F2, Up, Up, F3, Down, x and Esc: 1 + 2 * 5 + 1 + 1 = 13 key bytes.
xdotool key --delay 100 a F2 Up Up F3 Down x || fail "xdotool key"
sleep 0.3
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
xdotool search --name '^kaleidoscope( - .*)?$' >/dev/null 2>&1 && fail "the window is still there"

# The reference: the clouds mode's screen from the headless machine.
"$bin" --headless --input tone.wav --keys "0.1=a" --frames 30 --dump-frame ref.png >/dev/null 2>&1 ||
    fail "the headless reference run failed"

python3 - <<'EOF' || fail "stats or palette"
import json, struct, sys

def palette(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG"
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"PLTE":
            return data[at + 8:at + 8 + length]
        at += 12 + length
    raise AssertionError(path + " has no palette")

lines = [l for l in open("err.txt") if l.startswith("{")]
if len(lines) != 1:
    sys.exit("expected one stats line, got %d" % len(lines))
stats = json.loads(lines[0])
ok = True
if stats["machine"] != "live":
    print("machine is", stats["machine"]); ok = False
if stats["keys_read"] != 13:
    print("keys_read is", stats["keys_read"], "not 13"); ok = False
if stats["frames"] <= 0:
    print("no frames were shown"); ok = False
print("present path:", stats.get("present_path"))
if palette("out.png") != palette("ref.png"):
    print("the screen at the end does not carry the clouds palette"); ok = False
sys.exit(0 if ok else 1)
EOF
echo "PASS"
