#!/usr/bin/env bash
# suite_times.sh <host build> <armhf build> [jobs]
# Runs the test suite of both builds (the armhf one under qemu-arm) and prints their
# wall times side by side, whole and without the end-to-end tests (whose time is
# mostly the driver's own periods), so that the target run stays affordable.
set -euo pipefail
host=$1 target=$2 jobs=${3:-$(nproc)}
run() {
  local dir=$1 start end
  shift
  start=$(date +%s.%N)
  if ! ctest --test-dir "$dir" -j "$jobs" "$@" >"$dir/suite_times.log" 2>&1; then
    echo "suite_times: the suite of $dir failed (see $dir/suite_times.log)" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }'
}
count() { ctest --test-dir "$1" -N | sed -n 's/^Total Tests: //p'; }
printf '%-6s %-14s %6s %12s %14s\n' abi build tests "wall (s)" "no e2e (s)"
for row in "host $host" "armhf $target"; do
  set -- $row
  printf '%-6s %-14s %6s %12s %14s\n' "$1" "$2" "$(count "$2")" "$(run "$2")" "$(run "$2" -LE e2e)"
done
echo "ctest -j $jobs"
