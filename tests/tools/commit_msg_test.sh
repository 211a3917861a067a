#!/bin/bash
# The commit-msg hook: which messages it lets through and which it refuses.
# Usage: commit_msg_test.sh SOURCE_ROOT
set -u
hook=$1/tools/hooks/commit-msg
work=$(mktemp -d /tmp/commit-msg-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
s72=$(printf 'A%.0s' {1..72})
s73=$(printf 'A%.0s' {1..73})
# A subject of 72 accented letters: characters count, not bytes.
u72=$(printf 'é%.0s' {1..72})
# expected status | message (\n between lines)
cases=(
    "0|Split the bench by concern"
    "0|Split the bench by concern\n\nThe why, in a body of any length: $s73 $s73"
    "0|$s72"
    "1|$s73"
    "0|$u72"
    "1|Split the bench\nwith no blank line before the body"
    "1|"
    "1|   \n\nA body without a subject"
    "0|# a comment git put first\nSplit the bench by concern\n# Please enter the commit message"
    "0|Split the bench\n\n# ------------------------ >8 ------------------------\n$s73\nnot blank"
)
for c in "${cases[@]}"; do
    want=${c%%|*}
    printf '%b\n' "${c#*|}" >"$work/msg"
    "$hook" "$work/msg" 2>"$work/err"
    got=$?
    if [[ $got != "$want" ]]; then
        echo "FAIL: status $got, not $want, for: ${c#*|}" >&2
        cat "$work/err" >&2
        failed=1
    fi
done
exit $failed
