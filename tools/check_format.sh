#!/bin/bash
# Fails when a C++ source of ours is not laid out as .clang-format says.
# Fix with: clang-format-14 -i FILE...
# Usage: tools/check_format.sh [SOURCE_ROOT]
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

# Another major version lays some lines out differently: the layout is the one
# clang-format 14 (Debian 12's) gives, and no other version is asked.
needed=14
format=clang-format-$needed
if ! command -v "$format" >/dev/null; then
    format=clang-format
    if ! command -v "$format" >/dev/null; then
        echo "check_format: clang-format $needed is missing (tools/setup --test installs it)" >&2
        exit 1
    fi
fi
version=$("$format" --version | sed -n 's/.*clang-format version \([0-9]*\)\..*/\1/p')
if [ "$version" != "$needed" ]; then
    echo "check_format: needs clang-format $needed, $format is version ${version:-unknown}" >&2
    echo "check_format: install clang-format-$needed (tools/setup --test)" >&2
    exit 1
fi
mapfile -d '' files < <(find . \( -path './build*' -o -path ./.git \) -prune -o -type f \
                             \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)
if [ "${#files[@]}" -eq 0 ]; then
    echo "check_format: no sources under $root" >&2
    exit 2
fi
if ! "$format" --dry-run -Werror "${files[@]}"; then
    echo "check_format: run $format -i on the files above" >&2
    exit 1
fi
echo "check_format: ${#files[@]} sources laid out as .clang-format says"
