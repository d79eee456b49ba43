#!/usr/bin/env bash
# expect_refused.sh <modpost.sh> <module.so> <libvkernel.so> <symbol> [nm]
# Passes when modpost rejects the module and names the foreign symbol.
set -uo pipefail
modpost=$1 module=$2 kernel=$3 symbol=$4 nm=${5:-nm}
out=$("$modpost" "$module" "$kernel" "$nm" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ $rc -eq 0 ]; then
  echo "FAIL: modpost accepted $(basename "$module")"
  exit 1
fi
if ! grep -qF "modpost: \"$symbol\" [$(basename "$module")] undefined!" <<<"$out"; then
  echo "FAIL: modpost did not name $symbol"
  exit 1
fi
