#!/usr/bin/env bash
# Builds the web edition (cmake --preset web) into build-web/site/ of the
# source tree, for the browser tests that follow. Skips when the toolchain is
# missing (tools/setup --test installs it).
set -euo pipefail
src=$1
for tool in clang++-14 wasm-ld-14 wasm-opt; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: skipped" >&2; exit 77; }
done
for f in /usr/lib/wasm32-wasi/libc.a /usr/lib/wasm32-wasi/libc++.a \
         /usr/lib/llvm-14/lib/clang/*/lib/wasi/libclang_rt.builtins-wasm32.a; do
  [[ -f $f ]] || { echo "$f is missing (the WASI sysroot): skipped" >&2; exit 77; }
done
cd "$src"
cmake --preset web >/dev/null
cmake --build --preset web -j"$(nproc)"
ls -l build-web/site
