# Shared by the whole-program scripts (sourced): waiting for a program to end.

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
