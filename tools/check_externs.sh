#!/bin/bash
# Fails when a .cpp file declares something extern: what a file shares with
# others is declared once, in its header, and the others include that header.
# Only extern "C" definitions pass (the body on the same line: the fuzzers'
# entry points, a callback handed to a C library).
# Usage: tools/check_externs.sh [SOURCE_ROOT]
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

found=0
files=0
while IFS= read -r -d '' file; do
    files=$((files + 1))
    if grep -nHP '^(?!\s*//).*\bextern\b(?!\s*"C"[^;]*\{)' "$file" >&2; then
        found=1
    fi
done < <(find . \( -path './build*' -o -path ./.git \) -prune -o -type f \( -name '*.cpp' -o -name '*.cc' \) -print0)

if [ "$files" -eq 0 ]; then
    echo "check_externs: no sources under $root" >&2
    exit 2
fi
if [ "$found" -ne 0 ]; then
    echo "check_externs: a .cpp declares another file's extern; include that file's header instead" >&2
    exit 1
fi
echo "check_externs: $files sources, no extern declarations"
