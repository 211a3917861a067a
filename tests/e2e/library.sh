#!/bin/bash
# A music library in one command: several inputs, one video each under
# --record's {name}; a video that is there is kept (unless --overwrite), one
# line per input, and the exit status says whether all were made. The same
# spread over processes with GNU Parallel. Misuse: exit 2.
# Usage: library.sh PATH/TO/kaleidoscope
set -u
BIN=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
W=$(mktemp -d /tmp/library-e2e-XXXXXX)
trap 'rm -rf "$W"' EXIT
cd "$W" || exit 1
export XDG_CONFIG_HOME=$W/no-config

for n in 1 2 3; do
    python3 -c 'import math,struct,sys,wave
n=int(sys.argv[2]); w=wave.open(sys.argv[1],"wb"); w.setnchannels(1); w.setsampwidth(1); w.setframerate(8000)
w.writeframes(bytes(128+int(100*math.sin(i*0.01*n)) for i in range(1600))); w.close()' "song$n.wav" "$n"
done
mkdir videos music && cp song1.wav music/song4.wav

lib() { "$BIN" --headless --quiet "$@"; }

# Three inputs, three videos, each what a single run of it records.
lib song1.wav song2.wav music/song4.wav --record 'videos/{name}.y4m' >out.txt 2>err.txt
[[ $? -eq 0 ]] || fail "three inputs: exit $? $(cat err.txt)"
for n in song1 song2 song4; do
    [[ -s videos/$n.y4m ]] || fail "no video for $n"
    grep -q "^.*$n.wav: made videos/$n.y4m$" out.txt || fail "no line for $n: $(cat out.txt)"
done
lib song2.wav --record single.y4m || fail "a single run"
cmp -s single.y4m videos/song2.y4m || fail "the library's video differs from a single run's"
[[ -z $(ls -A videos | grep -v '\.y4m$') ]] || fail "something besides the videos: $(ls -A videos)"

# A second run keeps them; --overwrite makes them again.
touch -d '2001-01-01' videos/song1.y4m
lib song1.wav song2.wav music/song4.wav --record 'videos/{name}.y4m' >out.txt || fail "second run: exit $?"
[[ $(grep -c ': kept videos/' out.txt) -eq 3 ]] || fail "second run did not keep the videos: $(cat out.txt)"
[[ $(stat -c %Y videos/song1.y4m) -lt 1000000000 ]] || fail "a kept video was written"
lib song1.wav song3.wav --record 'videos/{name}.y4m' --overwrite >out.txt || fail "--overwrite: exit $?"
grep -q 'song1.wav: made' out.txt && grep -q 'song3.wav: made' out.txt || fail "--overwrite: $(cat out.txt)"
[[ $(stat -c %Y videos/song1.y4m) -gt 1000000000 ]] || fail "--overwrite kept the old video"

# One input that cannot be read: the others are made, exit 1, its line says so.
rm -f videos/*
echo "not sound" >broken.wav
lib song1.wav broken.wav song2.wav --record 'videos/{name}.y4m' >out.txt 2>err.txt
status=$?
[[ $status -eq 1 ]] || fail "a broken input: exit $status, not 1"
grep -q 'broken.wav: failed (exit status 1), videos/broken.y4m not made' out.txt || fail "broken: $(cat out.txt)"
[[ -s videos/song1.y4m && -s videos/song2.y4m && ! -e videos/broken.y4m ]] || fail "broken: $(ls videos)"
grep -q '^2 made, 0 kept, 1 failed$' out.txt || fail "no summary: $(cat out.txt)"

# Misuse: exit 2 before any work.
while IFS='|' read -r what args says; do
    # shellcheck disable=SC2086
    lib $args >out.txt 2>err.txt
    status=$?
    [[ $status -eq 2 ]] || fail "$what: exit $status, not 2"
    grep -qF -- "$says" err.txt || fail "$what: said $(cat err.txt)"
done <<'CASES'
no {name}|song1.wav song2.wav --record videos/one.y4m|need {name} in --record
two of one name|song1.wav music/song1.wav --record videos/{name}.y4m|inputs "song1.wav" and "music/song1.wav" have the same name "song1"
no --record|song1.wav song2.wav|several inputs are for a headless --record
--overwrite without --record|song1.wav --overwrite|--overwrite is for a headless --record
CASES

# GNU Parallel: one process an input; a second run keeps what is there.
if command -v parallel >/dev/null; then
    rm -f videos/*
    parallel --will-cite -j 2 "$BIN" --headless --quiet {} --record 'videos/{name}.y4m' ::: song1.wav song2.wav song3.wav \
        >out.txt 2>err.txt || fail "parallel: exit $? $(cat err.txt)"
    [[ $(ls videos | wc -l) -eq 3 && $(grep -c ': made' out.txt) -eq 3 ]] || fail "parallel: $(cat out.txt)"
    parallel --will-cite "$BIN" --headless --quiet {} --record 'videos/{name}.y4m' ::: song1.wav song2.wav song3.wav \
        >out.txt || fail "parallel again: exit $?"
    [[ $(grep -c ': kept' out.txt) -eq 3 ]] || fail "parallel again did not keep: $(cat out.txt)"
else
    echo "parallel is not installed: not tried"
fi

finish library
