#!/bin/bash
# Now playing: capturing live, the window's title names the track of a fake
# MPRIS player on a private session bus, and follows it: a new track
# (PropertiesChanged), a second player that starts playing (its track, its
# text made safe: no control characters, cut to a length), the second one
# leaving (the first one's again), metadata said to have changed without its
# value (asked for again). A new track shows on the display over the picture
# (not in F12's screenshot). --no-now-playing, no session bus, and a bus
# address where nothing listens: the title names the input, the run goes on
# and ends with status 0. Skips (77) without the tools, dbus-daemon or a
# python3 with dbus-python and GObject.
set -u
bin=$(realpath "$1")
lib=$(dirname "$(realpath "$0")")
. "$lib/lib_proc.sh"
need_tools Xvfb xdotool dbus-daemon pulseaudio pactl import convert identify
player_python=
for p in python3 /usr/bin/python3; do
    if "$p" -c "import dbus, dbus.mainloop.glib, gi.repository.GLib" 2>/dev/null; then
        player_python=$p
        break
    fi
done
[ -n "$player_python" ] || { echo "SKIP: no python3 with dbus-python and GObject"; exit 77; }
fail_context() {
    echo "--- stderr"
    cat err.txt 2>/dev/null
    echo "--- players"
    cat player*.err 2>/dev/null
}
pulse_test live-now-playing "load-module module-null-sink sink_name=testsink
load-module module-null-source source_name=testmic description=TestMic
set-default-sink testsink
set-default-source testmic"
trap 'kill "${program_pid:-}" 2>/dev/null; end_pulse_test' EXIT
program_pid=
start_xvfb 0 0 xvfb.log 1024x768x24 || { echo "SKIP: no X display could be started"; exit 77; }
export DISPLAY=$display
export SDL_AUDIODRIVER=pulseaudio

dbus-daemon --session --nofork --address="unix:path=$PWD/bus" --print-address=1 >bus.txt 2>bus.err &
helper_pids+=" $!"
for _ in $(seq 50); do
    [ -s bus.txt ] && break
    sleep 0.1
done
[ -s bus.txt ] || fail "the private session bus did not start"
bus_address=$(head -1 bus.txt)

# player N NAME TRACK STATUS: a fake player reading commands from fifo N.
player() {
    mkfifo "player$1.in"
    DBUS_SESSION_BUS_ADDRESS=$bus_address "$player_python" "$lib/lib_fake_player.py" "$2" "$3" "$4" \
        <"player$1.in" >"player$1.out" 2>"player$1.err" &
    helper_pids+=" $!"
    exec {fd}>"player$1.in"
    eval "player${1}_fd=$fd"
    for _ in $(seq 50); do
        grep -q ready "player$1.out" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "fake player $2 did not start"
}
# tell N COMMAND: a command to player N.
tell() {
    local fd
    eval "fd=\$player${1}_fd"
    echo "$2" >&"$fd"
}

# await_title PATTERN: the window's title matches within 5 s.
await_title() {
    for _ in $(seq 50); do
        title=$(xdotool getwindowname "$window" 2>/dev/null)
        # shellcheck disable=SC2053
        [[ $title == $1 ]] && return 0
        sleep 0.1
    done
    fail "title \"$title\" is not $1"
}

start() {
    launch_window "$@"
    case $? in
    1) fail "the program ended before its window appeared" ;;
    2) fail "no window named kaleidoscope" ;;
    esac
}

end_run() {
    kill -TERM "$program_pid"
    await_status "$program_pid" 100
    [ "$status" = 0 ] || fail "$1: exit status $status"
    program_pid=
}

player 1 one "Artist One|Song One" Playing
DBUS_SESSION_BUS_ADDRESS=$bus_address start "$bin"
await_title "kaleidoscope - * mode - Artist One - Song One"

# Clouds mode on silence stands still: the window against F12's screenshot
# differs only by the text in the bottom left.
xdotool key a
sleep 3
tell 1 "track 'Artist One|Song Two'"
await_title "kaleidoscope - clouds mode - Artist One - Song Two"
import -window "$window" text.png || fail "cannot take a picture of the window"
xdotool key F12
sleep 0.3
shot=$(ls kaleidoscope-*.png 2>/dev/null | head -1)
[ -n "$shot" ] || fail "F12 wrote no screenshot"
PYTHONPATH=$lib python3 - "$shot" text.png <<'PY' || fail "the new track is not on the display"
import subprocess, sys
import lib_kpng as kpng
w, h, palette, pixels = kpng.read_indexed_png(sys.argv[1])
raw = subprocess.run(["convert", sys.argv[2], "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
# The notice box, bottom left: text over the picture there, none in the screenshot.
differ = sum(1 for y in range(380, 480) for x in range(0, 640)
             if tuple(raw[(y * w + x) * 3:(y * w + x) * 3 + 3]) != tuple(palette[pixels[y * w + x]]))
sys.exit(0 if differ > 100 else f"{differ} pixels of text in the bottom left")
PY

# A second player plays; the first pauses: the second's track, made safe.
evil="Evil\\x1b]0;owned\\x07\\nName\\t$(printf 'x%.0s' $(seq 300))"
player 2 two "Other|Tune" Stopped
tell 1 "status Paused"
tell 2 "track '$evil|Long Title'"
tell 2 "status Playing"
await_title "kaleidoscope - clouds mode - Evil ]0;owned Name xxx*..."
case "$title" in
*$'\e'* | *$'\a'* | *$'\t'* | *$'\n'*) fail "control characters in the title: $title" ;;
esac
[ "${#title}" -le 200 ] || fail "the title is not cut: ${#title} characters"

# The second leaves: the first (paused) is shown again.
tell 2 quit
await_title "kaleidoscope - clouds mode - Artist One - Song Two"
# Metadata changed without its value: asked for again (still the same track).
tell 1 "set 'Artist Three|Song Three'"
tell 1 "invalidate"
await_title "kaleidoscope - clouds mode - Artist Three - Song Three"
end_run "following the players"

# Off, no bus, a bus where nothing listens: the input's name, a clean end.
for how in "--no-now-playing" "no-bus" "dead-bus"; do
    rm -f err.txt
    case $how in
    --no-now-playing) DBUS_SESSION_BUS_ADDRESS=$bus_address start "$bin" --no-now-playing ;;
    no-bus) start env -u DBUS_SESSION_BUS_ADDRESS "$bin" ;;
    dead-bus) DBUS_SESSION_BUS_ADDRESS="unix:path=$PWD/nothing-here" start "$bin" ;;
    esac
    sleep 1.5
    title=$(xdotool getwindowname "$window")
    case "$title" in
    *Artist*) fail "$how: the title names the track: $title" ;;
    "kaleidoscope - "*" mode - "*) ;;
    *) fail "$how: title \"$title\"" ;;
    esac
    end_run "$how"
done
finish live_now_playing
