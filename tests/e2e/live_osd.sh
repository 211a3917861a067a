#!/bin/bash
# The window's display over the picture and never in it, under an X server
# with no window manager (Xvfb alone): after a mode key the window shows text
# that the F12 screenshot taken at the same moment does not have; F1 shows and
# hides the help card; the window keys never reach the program; --no-osd shows
# no text; the title names the mode and the input; full screen (--fullscreen,
# F11, Alt+Enter) shows the whole figure at the screen's height and comes back
# to the window as it was. Skips (77) without Xvfb, xdotool or ImageMagick.
set -u
bin=$(realpath "$1")
lib=$(dirname "$(realpath "$0")")
. "$lib/lib_proc.sh"
need_tools Xvfb xdotool xdpyinfo python3 import convert
window_test live_osd
FAIL_FAST=1
fail_context() {
    echo "--- stderr"
    cat err.txt 2>/dev/null
}

start_xvfb 0 0 xvfb.log 1280x1024x24 || { echo "SKIP: no X display could be started"; exit 77; }
export DISPLAY=$display

# Silence: in clouds mode every point of an arm lands on one pixel, so the
# picture stands still and any difference between two looks is the display.
python3 -c "
import wave
with wave.open('silence.wav', 'wb') as w:
    w.setnchannels(1); w.setsampwidth(1); w.setframerate(8000); w.writeframes(bytes([128]) * 8000 * 60)
"
# A loud tone for the full screen: a figure that reaches far.
python3 -c "
import math, wave
with wave.open('tone.wav', 'wb') as w:
    w.setnchannels(1); w.setsampwidth(1); w.setframerate(8000)
    w.writeframes(bytes(int(128 + 120 * math.sin(i * 0.35) * math.sin(i * 0.0007)) for i in range(8000 * 60)))
"
"$bin" --headless --input silence.wav --keys "0.1=a" --frames 30 --dump-frame ref.png >/dev/null 2>&1 ||
    fail "the headless reference run failed"

# start INPUT ARGS...: the program in a window, a moment to draw.
start() {
    launch_window "$bin" --input "$@" --stats
    case $? in
    1) fail "the program ended before its window appeared" ;;
    2) fail "no window named kaleidoscope" ;;
    esac
    sleep 0.5
}

# Esc ends the run with status 0.
end_run() {
    xdotool key Escape || fail "xdotool key Escape"
    await_status "$program_pid" 50
    [ "$status" = 0 ] || fail "exit status $status"
    program_pid=
}

# compare.py WHAT SHOT [ARGS]: the shot against the reference picture.
compare() { python3 "$lib/lib_osd_compare.py" ref.png "$@" || fail "$1"; }

# In a window: a mode key, then the window and F12 at once.
start silence.wav
xdotool key a
sleep 0.4
import -window "$window" text.png || fail "cannot take a picture of the window"
xdotool key F12
sleep 0.3
shot=$(ls kaleidoscope-*.png 2>/dev/null | head -1)
[ -n "$shot" ] || fail "F12 wrote no screenshot"
compare "the window shows the status after a mode key" text.png --text-in 0,0,400,130
compare "F12's screenshot is the picture alone" "$shot" --indexed --same
title=$(xdotool getwindowname "$window")
case "$title" in
*"clouds mode"*silence.wav) ;;
*) fail "title \"$title\" does not name the mode and the input" ;;
esac
# F1: the help card in the middle; F1 again: gone. Ctrl+Up: a gain step.
sleep 2.6
xdotool key F1
sleep 0.4
import -window "$window" help.png || fail "cannot take a picture of the window"
compare "F1 shows the help card" help.png --text-in 10,110,630,370
xdotool key F1 ctrl+Up ctrl+Down
sleep 2.8
import -window "$window" after.png || fail "cannot take a picture of the window"
compare "F1 hides the help card and the status fades" after.png --same
end_run
# Only a and Esc reached the program: F1, F12, Ctrl+Up/Down are the window's.
grep -q '"keys_read":2,' err.txt || fail "window keys reached the program: $(grep '^{' err.txt)"

# --no-osd: the same keys, no text.
rm -f kaleidoscope-*.png
start silence.wav --no-osd
xdotool key a F1
sleep 0.4
import -window "$window" quiet.png || fail "cannot take a picture of the window"
compare "--no-osd shows no text" quiet.png --same
end_run

# Full screen with no window manager: the whole figure at the screen's height.
# white PNG: how many pure white pixels (the display's text) it has.
white() {
    convert "$1" -depth 8 rgb:- | python3 -c "
import sys
raw = sys.stdin.buffer.read()
print(sum(1 for i in range(0, len(raw), 3) if raw[i:i + 3] == b'\xff\xff\xff'))"
}
start tone.wav --fullscreen
xdotool key a
sleep 0.4
import -window root fulltext.png || fail "cannot take a picture of the screen"
# The text scales with the screen (twice the window's scale here: four times the pixels).
small=$(white text.png)
large=$(white fulltext.png)
echo "text: $small white pixels in the window, $large on the full screen"
[ "$large" -ge $((3 * small)) ] || fail "the text on the full screen has $large white pixels, in the window $small"
sleep 2.4
import -window root full.png || fail "cannot take a picture of the screen"
compare "--fullscreen fills the screen's height" full.png --fullscreen
geometry() { xdotool getwindowgeometry "$window" | tr -d '\n '; }
xdotool key F11
sleep 0.5
windowed=$(geometry)
case "$windowed" in *Geometry:640x480*) ;; *) fail "F11 left the window at $windowed" ;; esac
xdotool key alt+Return
sleep 0.8
import -window root full2.png || fail "cannot take a picture of the screen"
compare "Alt+Enter fills the screen's height" full2.png --fullscreen
xdotool key alt+Return
sleep 0.5
[ "$(geometry)" = "$windowed" ] || fail "back from full screen at $(geometry), not $windowed"
end_run

# With a window manager (openbox): its own full screen, the same figure, and
# back to the window as it was.
if command -v openbox >/dev/null; then
    openbox --sm-disable >openbox.log 2>&1 &
    wm_pid=$!
    for _ in $(seq 50); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    start tone.wav
    xdotool key a
    sleep 0.5
    windowed=$(geometry)
    xdotool key F11
    sleep 2.8
    import -window root wm_full.png || fail "cannot take a picture of the screen"
    compare "F11 under a window manager fills the screen's height" wm_full.png --fullscreen
    xdotool key F11
    sleep 0.8
    [ "$(geometry)" = "$windowed" ] || fail "back from the manager's full screen at $(geometry), not $windowed"
    end_run
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
else
    echo "note: openbox is not installed; full screen under a window manager not tried"
fi
echo ok
