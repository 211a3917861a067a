# Shared by the whole-program scripts (sourced): failures, input files, an X
# server of their own, and waiting for a program to end.

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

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

# start_xvfb FIRST LAST [LOG]: an X server on a free display number, chosen by
# the server itself (-displayfd), so that lock files left by killed servers
# never use up a range; FIRST and LAST are kept for callers and unused. Sets
# display (":N") and xvfb_pid, or returns 1. Kill $xvfb_pid when done; after
# a SIGKILL, call forget_xvfb_locks.
start_xvfb() {
    local log=${3:-/dev/null} numfile n
    display=
    xvfb_pid=
    numfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$numfile" >"$log" 2>&1 &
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

# await_exit PID TENTHS: prints the program's exit status, or "hung" when it
# is still running after TENTHS tenths of a second (it is then killed). Call
# it from the shell that started the program.
await_exit() {
    local pid=$1 tenths=$2
    for _ in $(seq "$tenths"); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        wait "$pid"
        echo hung
        return
    fi
    wait "$pid"
    echo $?
}
