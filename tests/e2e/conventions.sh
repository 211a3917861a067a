#!/bin/bash
# What a user expects of any command: -h and -V, a lone file name as the
# input, "--" before a file name that looks like an option.
# Usage: conventions.sh PATH/TO/kaleidoscope
set -u
BIN=$(realpath "$1")
DEMO=$(cd "$(dirname "$0")/../../data" && pwd)/demo.wav
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
work_dir conventions-e2e

# -h and --help give the same text on standard output, status 0.
for flag in -h --help; do
    "$BIN" "$flag" >"help$flag.txt" 2>err.txt
    [[ $? -eq 0 && ! -s err.txt ]] || fail "$flag: status or standard error"
    grep -q '^usage: kaleidoscope' "help$flag.txt" || fail "$flag: no usage line"
done
cmp -s help-h.txt help--help.txt || fail "-h and --help differ"

# -V: the version, then the libraries in use, one per line.
"$BIN" -V >version.txt 2>err.txt || fail "-V: non-zero status"
[[ $(wc -l <version.txt) -eq 4 ]] || fail "-V: not four lines: $(cat version.txt)"
grep -Eq '^kaleidoscope [0-9]+\.[0-9]+\.[0-9]+$' version.txt || fail "-V: no version line"
grep -Eq '^SDL [0-9]+\.[0-9]+\.[0-9]+ \(built with ' version.txt || fail "-V: no SDL line"
grep -Eq '^libsndfile-[0-9]' version.txt || fail "-V: no libsndfile line"
grep -Eq '^libpng [0-9]+\.[0-9]+' version.txt || fail "-V: no libpng line"
"$BIN" --version | cmp -s - version.txt || fail "-V and --version differ"

# A lone file name is the input: the same picture as with --input.
cp "$DEMO" ./-demo.wav
"$BIN" --headless --frames 30 --input "$DEMO" --dump-frame given.png || fail "--input run"
"$BIN" --headless --frames 30 --dump-frame lone.png "$DEMO" || fail "lone file name run"
"$BIN" --headless --frames 30 --dump-frame dashed.png -- -demo.wav || fail "-- file name run"
cmp -s given.png lone.png || fail "a lone file name did not act as --input"
cmp -s given.png dashed.png || fail "a file name after -- did not act as --input"

# Two of them without a --record holding {name} is misuse.
"$BIN" --headless a.wav b.wav 2>err.txt
[[ $? -eq 2 ]] || fail "two file names: status not 2"
grep -q 'several inputs are for a headless --record' err.txt || fail "two file names: $(cat err.txt)"

# The settings file: a bad line is misuse, naming the file and the line;
# --no-config does not read it.
mkdir -p cfg/kaleidoscope
printf 'fullscreen = true\nmonitr = true\n' >cfg/kaleidoscope/kaleidoscope.conf
XDG_CONFIG_HOME=$PWD/cfg "$BIN" --headless --frames 3 "$DEMO" 2>err.txt
[[ $? -eq 2 ]] || fail "a bad settings line: status not 2"
grep -q "^kaleidoscope: $PWD/cfg/kaleidoscope/kaleidoscope.conf:2: unknown setting \"monitr\"" err.txt ||
    fail "a bad settings line: $(cat err.txt)"
XDG_CONFIG_HOME=$PWD/cfg "$BIN" --no-config --headless --frames 3 "$DEMO" 2>err.txt || fail "--no-config: $(cat err.txt)"

finish conventions
