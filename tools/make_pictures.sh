#!/usr/bin/env bash
# Renders the README's pictures of the three modes, headless, from data/demo.wav.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$here/build/kaleidoscope}")
mkdir -p "$here/docs"
cd "$here/data"
"$bin" --headless --input demo.wav --keys "0=a" --frames 240 --dump-frame "$here/docs/clouds.png"
"$bin" --headless --input demo.wav --keys "0=c" --frames 240 --dump-frame "$here/docs/default.png"
"$bin" --headless --input demo.wav --frames 240 --dump-frame "$here/docs/colshift.png"
