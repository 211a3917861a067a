#!/bin/bash
# Fails when a C++ source of ours is not laid out as .clang-format says.
# Fix with: clang-format -i FILE...
# Usage: tools/check_format.sh [SOURCE_ROOT]
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

if ! command -v clang-format >/dev/null; then
    echo "check_format: clang-format is missing (tools/setup --test installs it)" >&2
    exit 1
fi
mapfile -d '' files < <(find . \( -path './build*' -o -path ./.git \) -prune -o -type f \
                             \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)
if [ "${#files[@]}" -eq 0 ]; then
    echo "check_format: no sources under $root" >&2
    exit 2
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
    echo "check_format: run clang-format -i on the files above" >&2
    exit 1
fi
echo "check_format: ${#files[@]} sources laid out as .clang-format says"
