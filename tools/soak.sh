#!/usr/bin/env bash
# A long headless run that goes through every mode and setting by key script,
# against a short one with the same script: the long run's peak memory must
# stay within 1 MB of the short one's (nothing grows while the program runs),
# and every scripted key must be read.
#   tools/soak.sh [BINARY] [SECONDS] [BASELINE_SECONDS]
# BINARY defaults to build/kaleidoscope, SECONDS (of input, 48 kHz) to 3600,
# BASELINE_SECONDS to 60. Prints the figures of both runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$here/build/kaleidoscope}")
seconds=${2:-3600}
baseline=${3:-60}
for n in "$seconds" "$baseline"; do
  if ! [[ "$n" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: tools/soak.sh [BINARY] [SECONDS] [BASELINE_SECONDS]  (whole seconds, not \"$n\")" >&2
    exit 2
  fi
done
[[ -x "$binary" ]] || { echo "soak: no program at $binary" >&2; exit 2; }
allowed_growth_kb=1024

work=$(mktemp -d /tmp/kaleido-soak-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The input: 48 kHz 8-bit mono, a seven-second phrase (a gliding tone that
# swells and fades, with bursts of noise) repeated, written as a stream.
make_input() { # seconds path
  python3 - "$1" "$2" <<'EOF'
import math, random, sys, wave
seconds, path = int(sys.argv[1]), sys.argv[2]
rate, phrase_seconds = 48000, 7
rng = random.Random(3)
phrase = bytearray()
phase = 0.0
for i in range(rate * phrase_seconds):
    t = i / rate
    phase += 2 * math.pi * (110 + 770 * (t / phrase_seconds)) / rate
    level = 0.5 - 0.5 * math.cos(2 * math.pi * t / phrase_seconds)
    value = level * math.sin(phase)
    if int(t * 4) % 5 == 3:
        value = 0.6 * value + 0.4 * (rng.random() * 2 - 1)
    phrase.append(max(0, min(255, int(128 + 127 * value))))
with wave.open(path, "wb") as w:
    w.setnchannels(1); w.setsampwidth(1); w.setframerate(rate)
    left = seconds * rate
    while left > 0:
        chunk = phrase[:min(left, len(phrase))]
        w.writeframes(bytes(chunk))
        left -= len(chunk)
EOF
}

# A key every 2.5 s, through every mode, both settings of each, and F1.
make_keys() { # seconds
  python3 - "$1" <<'EOF'
import sys
seconds = int(sys.argv[1])
cycle = ["a", "up", "up", "f3", "down", "up", "f2", "down", "down",
         "c", "up", "f3", "up", "down", "f2", "down", "up",
         "b", "down", "down", "f3", "up", "f2", "up", "f1", "x"]
items, t, i = [], 0.5, 0
while t < seconds - 1:
    items.append(f"{t:g}={cycle[i % len(cycle)]}")
    i += 1
    t += 2.5
print(",".join(items))
EOF
}

# Runs the program on an input; prints "peak_rss_kb wall_seconds stats-json".
# GNU time measures the peak, as its own fork is smaller than the program (a
# child forked from a bigger process would inherit that process's peak).
measure() { # input keys
  /usr/bin/time -f "%M %e" -o "$work/time" "$binary" --headless --input "$1" --keys "$2" --stats \
    2>"$work/stderr" || { cat "$work/stderr" >&2; return 1; }
  echo "$(cat "$work/time") $(tail -n 1 "$work/stderr")"
}
[[ -x /usr/bin/time ]] || { echo "soak: needs GNU time (/usr/bin/time)" >&2; exit 77; }

status=0
declare -A peak
for length in "$baseline" "$seconds"; do
  make_input "$length" "$work/input.wav"
  keys=$(make_keys "$length")
  count=$(tr ',' '\n' <<<"$keys" | grep -c .)
  if ! read -r rss wall stats < <(measure "$work/input.wav" "$keys"); then
    echo "soak: the ${length} s run failed" >&2
    exit 1
  fi
  peak[$length]=$rss
  python3 - "$length" "$count" "$rss" "$wall" "$stats" <<'EOF' || status=1
import json, sys
length, count, rss, wall = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
s = json.loads(sys.argv[5])
print(f"{length} s of input ({length / 3600:.2f} h): {wall} s wall, {s['steps']} steps, "
      f"{s['cycles']} cycles, {s['keys_read']} key bytes read, {s['frames']} frames, "
      f"{s['palette_uploads']} palette uploads, peak RSS {rss} KB")
if s["cycles"] != count + 1:
    sys.exit(f"soak: {s['cycles']} cycles for {count} keys and the final Esc")
if s["frames"] < length * 60 - 2:
    sys.exit(f"soak: {s['frames']} frames for {length} s")
EOF
  rm -f "$work/input.wav"
done

growth=$(( ${peak[$seconds]} - ${peak[$baseline]} ))
echo "peak RSS: ${peak[$baseline]} KB after ${baseline} s, ${peak[$seconds]} KB after ${seconds} s (growth ${growth} KB, allowed ${allowed_growth_kb} KB)"
if [ "$growth" -gt "$allowed_growth_kb" ]; then
  echo "soak: memory grew by ${growth} KB" >&2
  status=1
fi
exit $status
