#!/bin/bash
# Fails when a file includes a folder its layer may not see (HACKING.md, the
# folder table): the program's code sees only itself and platform/dos/, modes/
# does not see app/, and each platform/ folder sees the folders of the
# libraries it links. Also fails on a source left directly in platform/.
# Usage: tools/check_layers.sh [SOURCE_ROOT]
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

program="app sound tables palette screen modes"
# Folder: the folders its #include "..." may name (platform/X for platform's).
declare -A allowed=(
    [app]="$program platform/dos"
    [sound]="$program platform/dos"
    [tables]="$program platform/dos"
    [palette]="$program platform/dos"
    [screen]="$program platform/dos"
    [modes]="sound tables palette screen modes platform/dos"
    [platform/dos]="platform/dos platform/devices platform/machine platform/xdg"
    [platform/devices]="platform/devices platform/dos platform/machine"
    [platform/machine]="platform/machine platform/text"
    [platform/keys]="platform/keys"
    [platform/audio]="platform/audio platform/machine"
    [platform/text]="platform/text"
    [platform/session]="platform/session platform/machine platform/devices platform/dos"
    [platform/xdg]="platform/xdg"
    [platform/cli]="platform/cli platform/machine platform/text platform/xdg platform/keys platform/audio"
    [platform/media]="platform/media platform/devices platform/machine platform/osd platform/text platform/xdg platform/keys platform/audio"
    [platform/headless]="platform/headless platform/cli platform/devices platform/machine platform/media platform/session platform/text platform/xdg platform/keys platform/audio"
    [platform/capture]="platform/capture platform/machine"
    [platform/live]="platform/live platform/capture platform/terminal platform/cli platform/devices platform/machine platform/media platform/osd platform/text platform/xdg platform/keys platform/audio"
    [platform/osd]="platform/osd platform/machine platform/text platform/keys"
    [platform/mpris]="platform/mpris platform/text"
    [platform/looks]="platform/looks platform/devices platform/dos platform/machine app modes palette"
    [platform/gst]="platform/gst platform/looks platform/devices platform/dos platform/machine platform/media platform/audio app modes tables palette screen"
    [platform/terminal]="platform/terminal platform/devices platform/machine platform/keys platform/osd platform/audio platform/text"
    [platform/web]="platform/web platform/osd platform/boot platform/looks platform/capture platform/cli platform/devices platform/dos platform/headless platform/machine platform/media app modes tables platform/text platform/xdg platform/keys platform/audio"
)
# The composition root sees every folder.
unchecked="platform/boot"

failed=0
files=0
for folder in "${!allowed[@]}"; do
    if [ ! -d "$folder" ]; then
        echo "check_layers: $folder is missing" >&2
        failed=1
        continue
    fi
    while IFS= read -r -d '' file; do
        files=$((files + 1))
        while IFS=: read -r line included; do
            ok=0
            for prefix in ${allowed[$folder]}; do
                case "$included" in "$prefix"/*) ok=1 ;; esac
            done
            if [ "$ok" -eq 0 ]; then
                echo "$file:$line: includes $included, which $folder/ may not see" >&2
                failed=1
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
                 sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
    done < <(find "$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
done

# A new platform/ folder needs its line above before it can pass.
for folder in platform/*/; do
    folder=${folder%/}
    if [ -z "${allowed[$folder]+set}" ] && [ "$folder" != "$unchecked" ]; then
        echo "check_layers: $folder/ has no rule in tools/check_layers.sh: say what it may include" >&2
        failed=1
    fi
done

stray=$(find platform -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ -n "$stray" ]; then
    echo "check_layers: sources directly in platform/ (each belongs in a role folder): $stray" >&2
    failed=1
fi

if [ "$files" -eq 0 ]; then
    echo "check_layers: no sources under $root" >&2
    exit 2
fi
if [ "$failed" -ne 0 ]; then
    echo "check_layers: an include crosses a layer" >&2
    exit 1
fi
echo "check_layers: $files sources keep their layers"
