#!/usr/bin/env bash
# expect_fails.sh <text> <command...>
# Passes when the command fails and its output holds the text.
set -uo pipefail
text=$1
shift
out=$("$@" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ $rc -eq 0 ]; then
  echo "FAIL: $* succeeded"
  exit 1
fi
if ! grep -qF -- "$text" <<<"$out"; then
  echo "FAIL: the output does not hold $text"
  exit 1
fi
