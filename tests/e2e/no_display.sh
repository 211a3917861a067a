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

# No window system named anywhere: SDL would fall back to its invisible
# driver, which the display must refuse.
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER= SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}" \
    timeout 20 "$bin" --input tone.wav >out.txt 2>err.txt
status=$?

if grep -q "Cannot initialize SB." err.txt; then
    echo "SKIP: the live machine cannot play an input file yet"
    exit 77
fi

FAIL_FAST=1
fail_context() {
    echo "--- stdout"; cat out.txt
    echo "--- stderr"; cat err.txt
}

[ "$status" -eq 255 ] || fail "exit status $status, not 255"
# The reason is given once: the kernel's advice to call initgraph is not added.
[ ! -s out.txt ] || fail "standard output holds more than the reason: $(cat out.txt)"
errors=$(grep -c '^Error: ' err.txt)
[ "$errors" -eq 1 ] || fail "$errors lines start with \"Error: \", not one"
grep -q '^Error: Cannot open the display (no display: DISPLAY and WAYLAND_DISPLAY are not set)$' err.txt ||
    fail "the error line does not say why"
echo "PASS"
