#!/bin/bash
# Ten minutes of input through every mode and setting against one minute:
# the peak memory stays within 1 MB, and no key is lost (tools/soak.sh runs
# the same check over an hour).
# Usage: soak.sh PATH/TO/kaleidoscope
set -u
BIN=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
[ -x /usr/bin/time ] || { echo "skipped: needs GNU time (/usr/bin/time)"; exit 77; }
bash "$HERE/../../tools/soak.sh" "$BIN" 600 60
