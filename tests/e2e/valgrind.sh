#!/bin/bash
# A short headless run under valgrind's memcheck: every mode, a few settings,
# a screen dump, with no invalid read or write and no use of an undefined value.
# Usage: valgrind.sh PATH/TO/kaleidoscope
set -u
BIN=$(realpath "$1")
command -v valgrind >/dev/null || { echo "skipped: no valgrind"; exit 77; }
# A sanitizer build has its own shadow memory and cannot run under valgrind.
if [[ "$BIN" == *build-asan* ]] || ldd "$BIN" 2>/dev/null | grep -q -e libasan -e libtsan; then
    echo "skipped: sanitizer build"
    exit 77
fi
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
work_dir valgrind-e2e

# 0.3 s of a swelling tone (valgrind is slow), 16-bit stereo so the mixing runs too.
write_wav tone.wav 48000 2 2 14400 '28000 * math.sin(i * 0.03) * i / 14400 if c == 0 else -9000 * math.sin(i * 0.011)'

status=0
valgrind --error-exitcode=1 --leak-check=no --quiet --log-file=memcheck.log \
    "$BIN" --headless --input tone.wav --keys "0.04=a,0.08=up,0.1=f3,0.12=down,0.15=c,0.2=b,0.22=up" \
    --stats --dump-frame out.png 2>run.err || status=$?
if [ "$status" -ne 0 ]; then
    echo "FAIL: exit $status under memcheck"
    cat memcheck.log run.err
    exit 1
fi
if [ -s memcheck.log ]; then
    echo "FAIL: memcheck reported:"
    cat memcheck.log
    exit 1
fi
[ -s out.png ] || { echo "FAIL: no screen dump"; exit 1; }
tail -n 1 run.err
echo "PASS"
