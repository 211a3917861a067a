# Shared by the whole-program scripts (sourced): a folder to work in,
# failures, input files, an X server and a sound server of their own, the
# program's window, and waiting for a program to end. Source it before any
# `cd`: it finds itself from the script's own path, which may be relative.

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# need_tools TOOL...: the script is skipped (77) when one of them is missing.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}

# work_dir NAME: a fresh folder /tmp/NAME-XXXXXX as WORK, removed when the
# script exits (a script with its own EXIT trap removes it there), and the
# script in it.
work_dir() {
    WORK=$(mktemp -d "/tmp/$1-XXXXXX") || exit 1
    trap 'rm -rf "$WORK"' EXIT
    cd "$WORK" || exit 1
}

# window_test NAME: the folder NAME in the current one (kept afterwards, to
# read a failure), the script in it, and when the script exits the program
# ($program_pid) and the X server ($xvfb_pid) are ended (end_window_test,
# which a script with its own EXIT trap calls there).
window_test() {
    out=$PWD/$1
    rm -rf "$out"
    mkdir -p "$out"
    cd "$out" || exit 1
    xvfb_pid=
    program_pid=
    trap end_window_test EXIT
}

end_window_test() {
    [ -n "${program_pid:-}" ] && kill "$program_pid" 2>/dev/null
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}

# fail MESSAGE: notes a failure and goes on; with FAIL_FAST=1 the script ends
# at once (exit 1). A function fail_context, when the script defines one,
# prints what helps to read the failure (a log, the program's stderr).
FAILED=0
FAIL_FAST=${FAIL_FAST:-0}
fail() {
    echo "FAIL: $*"
    declare -F fail_context >/dev/null && fail_context
    FAILED=1
    [ "$FAIL_FAST" = 1 ] && exit 1
    return 0
}

# finish NAME: the script's last line; exit status 1 after any failure.
finish() {
    [ "$FAILED" -eq 0 ] && echo "$1: all passed"
    exit "$FAILED"
}

# stat_field FILE KEY: KEY of the --stats line (the last line of FILE).
stat_field() {
    python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).read().strip().splitlines()[-1])[sys.argv[2]])' \
        "$1" "$2"
}

# write_wav FILE RATE CHANNELS WIDTH FRAMES EXPRESSION: a WAV file whose
# sample of frame i, channel c is the Python EXPRESSION (math and rate are
# there); WIDTH 1 is 8-bit unsigned (0..255), 2 is 16-bit signed.
write_wav() {
    python3 "$E2E_DIR/lib_kpng.py" wav "$@"
}

# start_xvfb FIRST LAST [LOG [SCREEN]]: an X server on a free display number,
# chosen by the server itself (-displayfd), so that lock files left by killed
# servers never use up a range; FIRST and LAST are kept for callers and
# unused; SCREEN is its size and depth (800x600x24). Sets display (":N") and
# xvfb_pid, or returns 1. Kill $xvfb_pid when done; after a SIGKILL, call
# forget_xvfb_locks.
start_xvfb() {
    local log=${3:-/dev/null} screen=${4:-800x600x24} numfile n
    display=
    xvfb_pid=
    numfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$numfile" >"$log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        n=$(tr -dc '0-9' <"$numfile")
        if [ -n "$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
            display=":$n"
            rm -f "$numfile"
            return 0
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$numfile"
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
    return 1
}

# forget_xvfb_locks: removes what a SIGKILLed server of $display left behind.
forget_xvfb_locks() {
    local n=${display#:}
    [ -n "$n" ] && rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
}

# launch_window PROGRAM ARGS...: the live machine in a window of $display
# (X11; no sound device unless SDL_AUDIODRIVER names one), its output in
# out.txt and err.txt; then waits up to 10 s for its window. Sets program_pid
# and window; returns 1 when the program ended before its window appeared, 2
# when none appeared.
launch_window() {
    env -u WAYLAND_DISPLAY DISPLAY="$display" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}" \
        "$@" >out.txt 2>err.txt &
    program_pid=$!
    await_window "$program_pid"
}

# await_window PID: waits up to 10 s for a visible window of the program's
# own title on $display. Sets window; returns 1 when PID ended first, 2 when
# no window appeared.
await_window() {
    window=
    for _ in $(seq 100); do
        window=$(DISPLAY=$display xdotool search --onlyvisible --name '^kaleidoscope( - .*)?$' 2>/dev/null | head -1)
        [ -n "$window" ] && return 0
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 2
}

# start_pulse LINES: a private PulseAudio server for this script alone, its
# socket, runtime files, client settings and HOME in the current folder (the
# script's work folder); LINES are the server's sinks, sources and defaults.
# Exports what its clients need; sets pulse_pid, or returns 1 when it does not
# answer within 5 s (its log: pa.log). stop_pulse ends it.
start_pulse() {
    local here=$PWD
    mkdir -p run home
    chmod 700 run
    export HOME="$here/home" XDG_RUNTIME_DIR="$here/run" PULSE_RUNTIME_PATH="$here/run"
    export PULSE_SERVER="unix:$here/native" PULSE_CLIENTCONFIG="$here/client.conf"
    echo "autospawn = no" >client.conf
    printf '%s\nload-module module-native-protocol-unix socket=%s/native auth-anonymous=1\n' "$1" "$here" >server.pa
    pulseaudio --daemonize=no -n --exit-idle-time=-1 --disable-shm --use-pid-file=no -F server.pa >pa.log 2>&1 &
    pulse_pid=$!
    for _ in $(seq 50); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# pulse_test NAME LINES: work_dir NAME and start_pulse LINES for a script
# that fails at its first failure; when it exits, the processes in
# $helper_pids (players and the like: add each with helper_pids+=" $!"), the
# X server ($xvfb_pid) and the sound server are ended and the folder removed.
pulse_test() {
    work_dir "$1"
    FAIL_FAST=1
    helper_pids=
    xvfb_pid=
    trap end_pulse_test EXIT
    start_pulse "$2" || fail "the private PulseAudio server did not start"
}

# pulse_sink_test NAME SINK DESCRIPTION [LINES]: pulse_test NAME on a server
# whose default output is the null sink SINK (described as DESCRIPTION) and
# whose default capture device is a silent null source, silentmic; LINES are
# more of the server's lines (another sink, ...).
pulse_sink_test() {
    pulse_test "$1" "load-module module-null-sink sink_name=$2 sink_properties=device.description=$3
load-module module-null-source source_name=silentmic description=SilentMic
${4:-}
set-default-sink $2
set-default-source silentmic"
}

end_pulse_test() {
    local pid
    for pid in $helper_pids ${xvfb_pid:-}; do kill "$pid" 2>/dev/null; done
    stop_pulse
    rm -rf "$WORK"
}

stop_pulse() {
    [ -n "${pulse_pid:-}" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
    pulse_pid=
}

# await_status PID TENTHS: sets status to the program's exit status, or to
# "hung" when it is still running after TENTHS tenths of a second (it is then
# ended: SIGTERM, a second later SIGKILL). Call it from the shell that started
# the program.
await_status() {
    local pid=$1 tenths=$2
    status=hung
    for _ in $(seq "$tenths"); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"
            status=$?
            return
        fi
        sleep 0.1
    done
    kill -TERM "$pid" 2>/dev/null
    sleep 1
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

# await_exit PID TENTHS: as await_status, but prints the status.
await_exit() {
    await_status "$1" "$2"
    echo "$status"
}
