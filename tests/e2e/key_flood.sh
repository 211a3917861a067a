#!/bin/bash
# Floods of keys at one instant: every key is read, one per cycle of the main
# loop, none lost, also when the flood is larger than the key buffer.
# Usage: key_flood.sh PATH/TO/kaleidoscope
set -u
BIN=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
work_dir key-flood-e2e


write_wav tone.wav 48000 1 1 48000 '128 + 110 * math.sin(i * 0.02)'

# A script of COUNT copies of each key of KEYS (a space-separated list), in turn, all at TIME.
flood() { # time count keys...
    local time=$1 count=$2
    shift 2
    python3 - "$time" "$count" "$@" <<'EOF'
import sys
time, count, keys = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
print(",".join(f"{time}={k}" for _ in range(count) for k in keys))
EOF
}

# label, script, cycles and keys read (each with the final Esc)
check_flood() {
    local label=$1 script=$2 cycles=$3 keys=$4 status=0
    "$BIN" --headless --input tone.wav --keys "$script" --stats 2>flood.err || status=$?
    [ "$status" -eq 0 ] || { fail "$label: exit $status: $(head -n 3 flood.err)"; return; }
    local got_cycles got_keys
    got_cycles=$(stat_field flood.err cycles)
    got_keys=$(stat_field flood.err keys_read)
    echo "$label: cycles $got_cycles, keys read $got_keys"
    [ "$got_cycles" = "$cycles" ] || fail "$label: $got_cycles cycles, expected $cycles"
    [ "$got_keys" = "$keys" ] || fail "$label: $got_keys keys read, expected $keys"
}

# One byte each: 1000 keys give 1000 cycles, and the Esc one more.
check_flood "1000 x" "$(flood 0.1 1000 x)" 1001 1001
# Commands among them: every mode switch prepares its mode again.
check_flood "999 mode keys" "$(flood 0.1 333 a c b)" 1000 1000
# Two bytes each, 6000 bytes: more than the buffer's 4096, fed as room frees up.
check_flood "3000 up/down" "$(flood 0.1 1500 up down)" 3001 6001
# A zero alone after a flood: its second read finds nothing scripted and
# takes an Esc as the scan code, and the next cycle's read another Esc.
check_flood "flood then lone zero" "$(flood 0.1 500 f2),0.2=#0" 502 1003
# The same flood at the very start, before the first drawing step.
check_flood "5000 at time 0" "$(flood 0 5000 x)" 5001 5001

finish key_flood
