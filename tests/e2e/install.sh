#!/bin/bash
# `cmake --install` into a throw-away prefix: every file where a Debian user
# looks for it, valid by the desktop's own validators, and the installed
# program working from any folder. Also: every option the program knows is in
# --help, the man page and the bash completion.
# Usage: install.sh PATH/TO/kaleidoscope (in its build folder)
set -u
BIN=$(realpath "$1")
BUILD=$(dirname "$BIN")
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
need_tools man desktop-file-validate appstreamcli
WORK=$(mktemp -d /tmp/install-e2e-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
P=$WORK/prefix

cmake --install "$BUILD" --prefix "$P" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "cmake --install"; exit 1; }

for f in bin/kaleidoscope share/man/man1/kaleidoscope.1 share/applications/kaleidoscope.desktop \
    share/metainfo/org.kaleidoscope_visualiser.kaleidoscope.metainfo.xml \
    share/bash-completion/completions/kaleidoscope share/doc/kaleidoscope/README.md \
    share/doc/kaleidoscope/copyright share/doc/kaleidoscope/docs/colshift.png share/doc/kaleidoscope/docs/performance.md \
    share/kaleidoscope/clouds.map share/kaleidoscope/default.map share/kaleidoscope/colshift.map \
    share/kaleidoscope/demo.wav libexec/xscreensaver/kaleidoscope share/xscreensaver/config/kaleidoscope.xml; do
    [[ -s $P/$f ]] || fail "not installed: $f"
done
[[ -x $P/bin/kaleidoscope ]] || fail "the program is not executable"
# The screensaver hack finds the program and the demo from its own place.
[[ -x $P/libexec/xscreensaver/kaleidoscope ]] || fail "the screensaver hack is not executable"
for f in bin/kaleidoscope share/kaleidoscope/demo.wav; do
    grep -q "/\.\./\.\./$f\b" "$P/libexec/xscreensaver/kaleidoscope" || fail "the hack does not find $f from its place"
done
python3 -c "import sys, xml.dom.minidom as m; m.parse(sys.argv[1])" "$P/share/xscreensaver/config/kaleidoscope.xml" ||
    fail "the hack's settings file is not XML"

# Icons: RGBA PNG files of their folder's size.
for size in 48 128 256; do
    icon=$P/share/icons/hicolor/${size}x${size}/apps/kaleidoscope.png
    got=$(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(33)
assert d[:8]==b"\x89PNG\r\n\x1a\n" and d[12:16]==b"IHDR"
w,h,depth,kind=struct.unpack(">IIBB",d[16:26]); print(w,h,depth,kind)' "$icon" 2>/dev/null)
    [[ $got == "$size $size 8 6" ]] || fail "icon $size: got \"$got\", not $size x $size RGBA"
done

# The validators, and man's own rendering without a warning.
desktop-file-validate "$P/share/applications/kaleidoscope.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$P/share/metainfo/"*.metainfo.xml >"$WORK/appstream.txt" 2>&1 ||
    { cat "$WORK/appstream.txt"; fail "appstreamcli validate"; }
MANWIDTH=80 man -l "$P/share/man/man1/kaleidoscope.1" >"$WORK/man.txt" 2>"$WORK/man-warnings.txt" || fail "man -l"
LC_ALL=C.UTF-8 groff -man -ww -z "$P/share/man/man1/kaleidoscope.1" 2>>"$WORK/man-warnings.txt"
[[ -s $WORK/man-warnings.txt ]] && { cat "$WORK/man-warnings.txt"; fail "the man page has warnings"; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" "$WORK/man.txt" || fail "the man page has no $section section"
done
for word in SDL_AUDIODRIVER PULSE_SOURCE DISPLAY XDG_CONFIG_HOME clouds.map default.map colshift.map; do
    grep -q "$word" "$WORK/man.txt" || fail "the man page does not mention $word"
done

# Every option of the command line, in all three places that list them.
mapfile -t known < <(grep -o '^ *{"--[a-z0-9-]*", ' "$SOURCE/platform/cli/options.cpp" | grep -o -- '--[a-z0-9-]*')
[[ ${#known[@]} -gt 5 ]] || fail "could not read the options from options.cpp"
"$BIN" --help >"$WORK/help.txt"
for option in "${known[@]}"; do
    grep -q -- "$option\b" "$WORK/help.txt" || fail "--help does not list $option"
    grep -Eq -- "^ *(-[a-zA-Z], )?$option\b" "$WORK/man.txt" || fail "the man page does not describe $option"
    grep -q -- "$option\b" "$P/share/bash-completion/completions/kaleidoscope" ||
        fail "the bash completion does not offer $option"
done

# The completion script offers the options when sourced by bash.
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
    offered=$(bash -c 'source /usr/share/bash-completion/bash_completion
        source "$1"; COMP_WORDS=(kaleidoscope --mon); COMP_CWORD=1; COMP_LINE="kaleidoscope --mon"
        COMP_POINT=${#COMP_LINE}; _kaleidoscope kaleidoscope --mon kaleidoscope; echo "${COMPREPLY[*]}"' \
        _ "$P/share/bash-completion/completions/kaleidoscope")
    [[ $offered == "--monitor" ]] || fail "completing --mon offered \"$offered\""
fi

# The installed program, from a folder of its own, on the installed demo sound.
mkdir "$WORK/elsewhere"
(cd "$WORK/elsewhere" && XDG_CONFIG_HOME=$WORK/no-config "$P/bin/kaleidoscope" --headless --frames 30 \
    --dump-frame shot.png "$P/share/kaleidoscope/demo.wav") || fail "the installed program did not run"
[[ -s $WORK/elsewhere/shot.png ]] || fail "the installed program wrote no picture"

# A sound file opened from the desktop: the entry's Exec line with its field
# code replaced by the file, as a file manager runs it, shows that file.
exec_line=$(sed -n 's/^Exec=//p' "$P/share/applications/kaleidoscope.desktop")
read -r -a launch <<<"$exec_line"
opened=()
for word in "${launch[@]:1}"; do
    case $word in
    %f | %F | %u | %U) opened+=("$P/share/kaleidoscope/demo.wav") ;;
    %*) ;;
    *) opened+=("$word") ;;
    esac
done
[[ ${launch[0]:-} == kaleidoscope ]] || fail "the desktop entry runs \"${launch[0]:-}\", not kaleidoscope"
if [[ " ${opened[*]} " == *" $P/share/kaleidoscope/demo.wav "* ]]; then
    (cd "$WORK/elsewhere" && XDG_CONFIG_HOME=$WORK/no-config "$P/bin/kaleidoscope" --headless --frames 30 \
        --dump-frame desktop.png "${opened[@]}") || fail "the program did not run as the desktop entry starts it"
    cmp -s "$WORK/elsewhere/shot.png" "$WORK/elsewhere/desktop.png" ||
        fail "the desktop entry did not show the file it was given"
else
    fail "the desktop entry's Exec line ($exec_line) does not pass the file it opens (%f)"
fi

# Palettes: the installed ones from any folder; the user's folder before them;
# a malformed one used and warned about.
run_mode_a() { # OUT.png [CONFIG_HOME [OPTION...]]: clouds mode, from the folder "elsewhere"
    local out=$1 config=${2:-$WORK/no-config}
    shift $(($# < 2 ? $# : 2))
    (cd "$WORK/elsewhere" && XDG_CONFIG_HOME=$config "$P/bin/kaleidoscope" --headless --frames 20 \
        --keys 0.05=a --dump-frame "$out" "$@" "$P/share/kaleidoscope/demo.wav")
}
"$BIN" --headless --frames 20 --keys 0.05=a --dump-frame "$WORK/build-tree.png" "$P/share/kaleidoscope/demo.wav"
run_mode_a "$WORK/shipped.png" 2>"$WORK/err.txt"
cmp -s "$WORK/build-tree.png" "$WORK/shipped.png" || fail "the installed palettes changed the picture"
[[ -s $WORK/err.txt ]] && fail "the shipped palettes gave a message: $(cat "$WORK/err.txt")"
red=$(python3 -c 'print("0 0 0"); [print("255 0 0") for _ in range(255)]')
printf '%s\n' "$red" >"$P/share/kaleidoscope/clouds.map"
run_mode_a "$WORK/installed-red.png"
cmp -s "$WORK/shipped.png" "$WORK/installed-red.png" && fail "the installed clouds.map was not used"
mkdir -p "$WORK/config/kaleidoscope"
printf '%s\n' "$red" | sed 's/^255 0 0$/0 0 255/' >"$WORK/config/kaleidoscope/clouds.map"
run_mode_a "$WORK/user-blue.png" "$WORK/config"
cmp -s "$WORK/installed-red.png" "$WORK/user-blue.png" && fail "the user's clouds.map was not used"
printf 'oops\n%s\n' "$red" | sed 's/^255 0 0$/0 0 255/' >"$WORK/config/kaleidoscope/clouds.map"
run_mode_a "$WORK/user-malformed.png" "$WORK/config" 2>"$WORK/err.txt"
grep -q "$WORK/config/kaleidoscope/clouds.map: line 1 \"oops\" is not three numbers 0..255; the clouds palette" \
    "$WORK/err.txt" || fail "no warning about the malformed user palette: $(cat "$WORK/err.txt")"
cmp -s "$WORK/user-blue.png" "$WORK/user-malformed.png" && fail "the malformed user palette was not used"
run_mode_a "$WORK/user-quiet.png" "$WORK/config" --quiet 2>"$WORK/err.txt"
grep -q "clouds.map: line 1" "$WORK/err.txt" || fail "--quiet hid the warning about the user's palette"

# The GStreamer element, when built: in GStreamer's plugin folder under the
# prefix, and working from there.
if [[ -d $BUILD/gst ]] && command -v gst-inspect-1.0 >/dev/null; then
    plugins=$(pkg-config --variable=pluginsdir gstreamer-1.0)
    plugins=$P/${plugins#"$(pkg-config --variable=prefix gstreamer-1.0)"/}
    [[ -s $plugins/libgstkaleidoscopevis.so ]] || fail "the GStreamer plugin is not in $plugins"
    GST_PLUGIN_PATH=$plugins GST_REGISTRY=$WORK/registry.bin gst-inspect-1.0 kaleidoscopevis 2>&1 |
        grep -q 'Klass *Visualization' || fail "the installed element is not a visualisation"
fi

finish install
