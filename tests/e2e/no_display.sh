#!/bin/bash
# The live machine with no display to open: the graphics start-up reports it
# on one "Error: " line, and the first drawing call ends the run with the
# graphics kernel's status 255 (its message after the reason is left out).
set -u
bin=$(realpath "$1")
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

. "$(dirname "$(realpath "$0")")/lib_proc.sh"
out=$PWD/no_display
rm -rf "$out"
mkdir -p "$out"
cd "$out" || exit 1

write_wav tone.wav 8000 1 1 16000 '(i * 7) & 0xFF'

FAIL_FAST=1
fail_context() {
    echo "--- stdout"; cat out.txt
    echo "--- stderr"; cat err.txt
}

# run_case REASON ENV...: the run ends with status 255 and says REASON on one
# "Error: " line; no line is said twice (the window is tried for once).
run_case() {
    local reason=$1
    shift
    env "$@" SDL_VIDEODRIVER= SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}" \
        timeout 20 "$bin" --input tone.wav >out.txt 2>err.txt
    local status=$?
    if grep -q "Cannot initialize SB." err.txt; then
        echo "SKIP: the live machine cannot play an input file yet"
        exit 77
    fi
    [ "$status" -eq 255 ] || fail "$reason: exit status $status, not 255"
    # The reason is given once: the kernel's advice to call initgraph is not added.
    [ ! -s out.txt ] || fail "$reason: standard output holds more than the reason: $(cat out.txt)"
    local errors
    errors=$(grep -c '^Error: ' err.txt)
    [ "$errors" -eq 1 ] || fail "$reason: $errors lines start with \"Error: \", not one"
    grep -qF "Error: Cannot open the display (no display: $reason)" err.txt || fail "the error line does not say $reason"
    [ -z "$(sort err.txt | uniq -d)" ] || fail "$reason: a line is said twice"
}

# No window system named anywhere: SDL would fall back to its invisible
# driver, which the display must refuse.
run_case "DISPLAY and WAYLAND_DISPLAY are not set" -u DISPLAY -u WAYLAND_DISPLAY
# An X display that is not there (and no runtime folder, so the Wayland
# client library says so on every try).
run_case 'cannot connect to the X display ":59999"' -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR DISPLAY=:59999
# A DISPLAY that holds a line break and an escape sequence is named quoted,
# on the one line, as every outside text is: it forges no line of its own.
run_case 'cannot connect to the X display "nowhere:99\x0aError: forged\x1b[31m"' -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR \
    DISPLAY=$'nowhere:99\nError: forged\e[31m'
! grep -q $'\e' err.txt || fail "the escape sequence in DISPLAY reached standard error"
echo "PASS"
