#!/usr/bin/env bash
# expect_build_fails.sh <build dir> <target> <text>
# Passes when building the target fails and the compiler's output holds the text.
set -uo pipefail
dir=$1 target=$2 text=$3
out=$(cmake --build "$dir" --target "$target" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ $rc -eq 0 ]; then
  echo "FAIL: $target built"
  exit 1
fi
if ! grep -qF -- "$text" <<<"$out"; then
  echo "FAIL: the build of $target did not fail with $text"
  exit 1
fi
