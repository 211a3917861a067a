#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one for a bounded time.
#   tools/fuzz.sh [SECONDS]   seconds per target, 60 by default
# Each target starts from a copy of fuzz/corpus/<target>/ in a temporary
# directory, so the committed seeds stay as they are. Any crash, leak or
# sanitizer report fails the run; the reproducer is kept and its path printed.
# An input that takes longer than a minute counts as a hang (libFuzzer's own
# limit is 20 minutes). KALEIDO_FUZZ_BUILD_DIR chooses the build directory
# (default: the preset's).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: tools/fuzz.sh [SECONDS]  (a positive whole number, not \"$seconds\")" >&2
  exit 2
fi
build=${KALEIDO_FUZZ_BUILD_DIR:-$here/build-fuzz}

cmake --preset fuzz -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

work=$(mktemp -d /tmp/kaleido-fuzz-XXXXXX)
keep=0
cleanup() { [[ $keep -eq 1 ]] || rm -rf "$work"; }
trap cleanup EXIT

failed=()
shopt -s nullglob
for source in "$here"/fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  binary="$build/fuzz/$name"
  [[ -x "$binary" ]] || { echo "$name: not built" >&2; failed+=("$name"); continue; }
  corpus="$work/$name/corpus"
  artifacts="$work/$name/artifacts/"
  mkdir -p "$corpus" "$artifacts"
  [[ -d "$here/fuzz/corpus/$name" ]] && cp -R "$here/fuzz/corpus/$name/." "$corpus/"
  log="$work/$name/log"
  status=0
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tools/lsan.supp:print_suppressions=0} \
    "$binary" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$corpus" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [[ $status -ne 0 ]] || grep -q -E "runtime error:|ERROR: (AddressSanitizer|libFuzzer)" "$log"; then
    keep=1
    echo "$name: FAILED (exit $status) after ${executions:-?} executions; log $log" >&2
    for artifact in "$artifacts"*; do echo "  reproducer: $artifact" >&2; done
    failed+=("$name")
  else
    echo "$name: ${executions:-?} executions in ${seconds}s, no crash"
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
