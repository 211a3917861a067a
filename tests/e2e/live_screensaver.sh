#!/bin/bash
# The screensaver hack under Xvfb, as xscreensaver runs it from its folder of
# hacks (the wrapper built beside the program, in a prefix of the installed
# layout). With no sound server to capture from it draws the demo, silently:
# -root puts the figure on the root window (the whole screen, as xwd takes
# it); XSCREENSAVER_WINDOW and -window-id name a window of another program's,
# which it fills, and when that window is destroyed the hack ends quietly
# with status 0. The program's own --root and --window-id refuse misuse.
# Skips (77) without Xvfb, xwd or ImageMagick.
set -u
bin=$(realpath "$1")
lib=$(dirname "$(realpath "$0")")
. "$lib/lib_proc.sh"
need_tools Xvfb xwd convert python3
window_test live_screensaver
FAIL_FAST=1
helper=
hack_pid=
end_hack_test() {
    [ -n "$hack_pid" ] && kill "$hack_pid" 2>/dev/null
    [ -n "$helper" ] && kill "$helper" 2>/dev/null
    end_window_test
}
trap end_hack_test EXIT
fail_context() { echo "--- stderr"; cat hack.err 2>/dev/null; }

wrapper=$(dirname "$bin")/xscreensaver/kaleidoscope
[ -x "$wrapper" ] || fail "no hack built beside the program ($wrapper)"
mkdir -p prefix/bin prefix/libexec/xscreensaver prefix/share/kaleidoscope
ln -s "$bin" prefix/bin/kaleidoscope
cp "$lib/../../data/demo.wav" prefix/share/kaleidoscope/
cp "$wrapper" prefix/libexec/xscreensaver/kaleidoscope
hack=$PWD/prefix/libexec/xscreensaver/kaleidoscope

start_xvfb 0 0 xvfb.log 800x600x24 || { echo "SKIP: no X display could be started"; exit 77; }
export DISPLAY=$display
# No sound server: nothing can be captured, so the demo.
export PULSE_SERVER=unix:/nonexistent SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# lit PNG X0 Y0 X1 Y1: how many pixels of the area are not black.
lit() {
    python3 - "$@" <<'PY'
import subprocess, sys
path, x0, y0, x1, y1 = sys.argv[1], *map(int, sys.argv[2:])
size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
w, h = map(int, size.stdout.split())
raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
print(sum(1 for y in range(y0, y1) for x in range(x0, x1) if any(raw[(y * w + x) * 3:(y * w + x) * 3 + 3])))
PY
}

# -root: the figure on the root window, over the whole screen.
"$hack" -root 2>hack.err &
hack_pid=$!
sleep 3
kill -0 "$hack_pid" 2>/dev/null || fail "the hack ended on the root window"
xwd -root -silent >root.xwd || fail "xwd -root"
convert xwd:root.xwd root.png || fail "convert the root window"
centre=$(lit root.png 200 150 600 450)
corners=$(( $(lit root.png 0 0 150 100) + $(lit root.png 650 500 800 600) ))
[ "$centre" -gt 300 ] || fail "the root window shows no figure ($centre pixels lit in its middle)"
[ "$corners" -gt 0 ] || fail "the figure does not fill the screen (nothing in the corners)"
kill -TERM "$hack_pid"
await_status "$hack_pid" 100
hack_pid=

# A window another program made: filled, and when it goes the hack ends, quietly, with 0.
for how in env arg; do
    coproc window_maker { python3 "$lib/lib_x_window.py" 400 300; }
    helper=$window_maker_PID
    read -r id <&"${window_maker[0]}" || fail "no window made"
    if [ $how = env ]; then
        XSCREENSAVER_WINDOW=$id "$hack" 2>hack.err &
    else
        "$hack" -install -visual default -window-id "$id" 2>hack.err &
    fi
    hack_pid=$!
    sleep 3
    kill -0 "$hack_pid" 2>/dev/null || fail "$how: the hack ended while its window was there"
    xwd -id "$id" -silent >window.xwd && convert xwd:window.xwd window.png || fail "$how: xwd of the window"
    [ "$(identify -format %w window.png)" = 400 ] || fail "$how: the window's size changed"
    inside=$(lit window.png 0 0 400 300)
    [ "$inside" -gt 200 ] || fail "$how: the window shows no figure ($inside pixels lit)"
    echo >&"${window_maker[1]}"
    await_status "$hack_pid" 100
    [ "$status" = 0 ] || fail "$how: the hack's status when its window went: $status"
    [ ! -s hack.err ] || fail "$how: the hack said something when its window went"
    hack_pid=
    wait "$helper" 2>/dev/null
    helper=
done

# The program's own options: one window, and not with the terminal.
for args in "--root --window-id 0x200001" "--window-id nope" "--window-id 0" "--root --terminal"; do
    # shellcheck disable=SC2086
    "$bin" $args --input "$lib/../../data/demo.wav" >/dev/null 2>err.txt
    st=$?
    [ "$st" = 2 ] || fail "$args: exit status $st"
    grep -q -- "--root\|--window-id" err.txt || fail "$args: says nothing of the option: $(cat err.txt)"
done
finish live_screensaver
