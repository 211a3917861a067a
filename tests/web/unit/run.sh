#!/usr/bin/env bash
# Runs the page's script's tests with Node's own runner (node --test needs no
# package); skips without node, and without the file KALEIDO_NEEDS names when
# it is set (the built site, for the tests that run the program).
set -euo pipefail
command -v node >/dev/null || { echo "node is missing: skipped" >&2; exit 77; }
if [[ -n ${KALEIDO_NEEDS:-} && ! -f $KALEIDO_NEEDS ]]; then
  echo "$KALEIDO_NEEDS is missing (the web build was skipped): skipped" >&2
  exit 77
fi
exec node --test "$@"
