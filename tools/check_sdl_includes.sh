#!/bin/bash
# Fails when an SDL header is included anywhere but a platform/live/*_sdl.cpp
# source (and the benchmarks' own *_sdl.cpp floor programs): a file's name
# says whether it speaks SDL, and the program's code and every header stay
# free of the window library.
# Usage: tools/check_sdl_includes.sh [SOURCE_ROOT]
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

found=0
while IFS= read -r -d '' file; do
    case "$file" in
    ./platform/live/*_sdl.cpp | ./bench/*_sdl.cpp) continue ;;
    # The probe that proves the program's code cannot find SDL's headers.
    ./tests/layers/sdl_probe.cpp) continue ;;
    esac
    # <SDL.h>, <SDL2/SDL.h>, "SDL_audio.h", ... after any spacing around the '#'.
    if grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](SDL2/)?SDL[_.a-zA-Z0-9]*\.h[>"]' "$file" >&2; then
        found=1
    fi
done < <(find . \( -path ./build -o -path './build*' -o -path ./.git \) -prune -o \
              -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print0)

if [ "$found" -ne 0 ]; then
    echo "check_sdl_includes: SDL included outside platform/live/*_sdl.cpp" >&2
    exit 1
fi
echo "check_sdl_includes: SDL only in platform/live/*_sdl.cpp"
