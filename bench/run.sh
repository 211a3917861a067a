#!/bin/bash
# The benchmarks in one command: installs the peers that are missing (Debian
# packages), builds the "bench" preset, runs the micro-benchmarks, the
# headless renders, the recordings against ffmpeg and the live window against
# the floor loop, cava and projectM, and prints one table.
#
#   bash bench/run.sh [--quick]      (--quick: one round of everything)
#
# The host is shared and its speed drifts, so every figure is the median of
# several rounds, and every ratio is taken between runs of the same round.
# Exits 0 when a peer is missing or cannot start: its row says n/a and why.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
ROUNDS=3
[ "${1:-}" = "--quick" ] && ROUNDS=1

log() { echo "== $*" >&2; }

# --- Peers and tools from Debian -------------------------------------------
missing=()
want() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
want cava cava
want ffmpeg ffmpeg
want projectMSDL projectm-sdl
want Xvfb xvfb
want xdpyinfo x11-utils
want xdotool xdotool
want tmux tmux
want perf linux-perf
[ -x /usr/bin/time ] || missing+=(time)
[ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    apt=(apt-get)
    [ "$(id -u)" -ne 0 ] && apt=(sudo -n apt-get)
    export DEBIAN_FRONTEND=noninteractive
    if ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
        "${apt[@]}" update >/dev/null 2>&1
        # One by one, so that one package that cannot come does not keep the others out.
        for p in "${missing[@]}"; do
            "${apt[@]}" install -y --no-install-recommends "$p" >/dev/null 2>&1 || log "cannot install $p"
        done
    fi
fi

# --- Build ------------------------------------------------------------------
# Others may be editing the tree: a failed build is retried a few times.
mkdir -p "$BUILD"
BUILD_LOG=$BUILD/bench-build.log
built=0
for attempt in 1 2 3; do
    if cmake --preset bench -S "$ROOT" >"$BUILD_LOG" 2>&1 &&
        cmake --build "$BUILD" -j"$(nproc)" >>"$BUILD_LOG" 2>&1; then
        built=1
        break
    fi
    log "build attempt $attempt failed (see $BUILD_LOG); retrying in 20 s"
    sleep 20
done
if [ "$built" -ne 1 ]; then
    tail -n 30 "$BUILD_LOG" >&2
    echo "bench: the bench preset does not build; nothing measured" >&2
    exit 1
fi

# --- Measure ----------------------------------------------------------------
exec timeout -k 10 780 python3 "$ROOT/bench/run.py" "$ROOT" "$BUILD" "$ROUNDS"
