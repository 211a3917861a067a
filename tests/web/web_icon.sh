#!/usr/bin/env bash
# The page's icon (web/icon-144.png: the smallest an installed app takes) is the program's: the icon maker's
# picture of the program's own screen, as the desktop's icons are made.
# Usage: web_icon.sh MAKE_ICON SCREEN.png SOURCE_DIR
set -euo pipefail
make_icon=$1 screen=$2 source=$3
made=$(mktemp --suffix=.png)
trap 'rm -f "$made"' EXIT
"$make_icon" "$screen" 144 "$made"
if ! cmp -s "$made" "$source/web/icon-144.png"; then
  echo "web/icon-144.png is not the program's icon: make it again with" >&2
  echo "  $make_icon $screen 144 web/icon-144.png" >&2
  exit 1
fi
echo "the page's icon is the program's"
