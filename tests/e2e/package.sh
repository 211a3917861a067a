#!/bin/bash
# The Debian package: `cpack -G DEB` from the build folder, its control
# fields, lintian without an error, apt able to install it, and the program
# unpacked into a throw-away root (dpkg -x) rendering headless from another
# folder with the packaged palettes.
# Usage: package.sh PATH/TO/kaleidoscope (in its build folder)
set -u
BIN=$(realpath "$1")
BUILD=$(dirname "$BIN")
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
need_tools cpack dpkg-deb dpkg-shlibdeps
WORK=$(mktemp -d /tmp/package-e2e-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }

(cd "$BUILD" && cpack -G DEB -B "$WORK/out") >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; fail "cpack"; exit 1; }
version=$("$BIN" --version | head -1 | cut -d' ' -f2)
DEB=$WORK/out/kaleidoscope_${version}_$(dpkg --print-architecture).deb
[[ -f $DEB ]] || { ls "$WORK/out"; fail "no $(basename "$DEB")"; exit 1; }

field() { dpkg-deb -f "$DEB" "$1"; }
[[ $(field Package) == kaleidoscope && $(field Version) == "$version" ]] || fail "package name or version"
for library in libsdl2-2.0-0 libsndfile1 libpng16-16 libjpeg62-turbo libc6; do
    [[ ", $(field Depends)," == *", $library "* ]] || fail "Depends lacks $library: $(field Depends)"
done
[[ $(field Recommends) == *ffmpeg* ]] || fail "ffmpeg is not recommended: $(field Recommends)"
dpkg-deb -c "$DEB" >"$WORK/contents.txt"
grep -q ' ./usr/share/man/man1/kaleidoscope.1.gz$' "$WORK/contents.txt" || fail "the man page is not compressed"
grep -q ' ./usr/share/doc/kaleidoscope/copyright$' "$WORK/contents.txt" || fail "no copyright file"
if [[ -d $(dirname "$BIN")/gst ]]; then
    plugins=$(pkg-config --variable=pluginsdir gstreamer-1.0)
    grep -q " .$plugins/libgstkaleidoscopevis.so$" "$WORK/contents.txt" ||
        fail "the GStreamer plugin is not in $plugins"
fi

if command -v lintian >/dev/null; then
    lintian "$DEB" >"$WORK/lintian.txt" 2>&1
    grep '^E:' "$WORK/lintian.txt" && fail "lintian reports errors"
    grep '^W:' "$WORK/lintian.txt"
else
    echo "lintian is not installed: not run"
fi

# apt resolves what it needs (a simulation: nothing is installed).
if command -v apt-get >/dev/null; then
    apt-get install -s "$DEB" >"$WORK/apt.txt" 2>&1 || { cat "$WORK/apt.txt"; fail "apt-get cannot install the package"; }
fi

# Unpacked into a root of its own: the binary runs from another folder and
# uses the packaged palettes, not the built-in ones.
dpkg -x "$DEB" "$WORK/root" || fail "dpkg -x"
K=$WORK/root/usr/bin/kaleidoscope
mkdir "$WORK/elsewhere" && cd "$WORK/elsewhere" || exit 1
run() { XDG_CONFIG_HOME=$WORK/no-config "$K" --headless --frames 20 --keys 0.05=a --dump-frame "$1" \
    "$WORK/root/usr/share/kaleidoscope/demo.wav"; }
run packaged.png 2>err.txt || fail "the unpacked program failed: $(cat err.txt)"
[[ -s err.txt ]] && fail "the unpacked program said: $(cat err.txt)"
"$BIN" --headless --frames 20 --keys 0.05=a --dump-frame build.png "$WORK/root/usr/share/kaleidoscope/demo.wav"
cmp -s packaged.png build.png || fail "the unpacked program drew another picture than the build's"
python3 -c 'print("0 0 0"); [print("255 0 0") for _ in range(255)]' >"$WORK/root/usr/share/kaleidoscope/clouds.map"
run red.png || fail "the unpacked program failed with a changed palette"
cmp -s packaged.png red.png && fail "the unpacked program did not read its packaged palette"
"$K" --version | grep -q '^SDL ' || fail "the unpacked program's --version"

[[ $FAILED -eq 0 ]] && echo PASS
exit $FAILED
