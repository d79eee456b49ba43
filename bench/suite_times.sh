#!/usr/bin/env bash
# suite_times.sh <host build> <armhf build> [jobs]
# Runs the whole test suite of both builds (the armhf one under qemu-arm) and prints
# their wall times side by side, so that the target run stays affordable.
set -euo pipefail
host=$1 target=$2 jobs=${3:-$(nproc)}
run() {
  local dir=$1 start end
  start=$(date +%s.%N)
  if ! ctest --test-dir "$dir" -j "$jobs" >"$dir/suite_times.log" 2>&1; then
    echo "suite_times: the suite of $dir failed (see $dir/suite_times.log)" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }'
}
count() { ctest --test-dir "$1" -N | sed -n 's/^Total Tests: //p'; }
h=$(run "$host")
t=$(run "$target")
printf '%-8s %-14s %6s tests %8.1f s wall\n' host "$host" "$(count "$host")" "$h"
printf '%-8s %-14s %6s tests %8.1f s wall\n' armhf "$target" "$(count "$target")" "$t"
awk -v h="$h" -v t="$t" -v j="$jobs" 'BEGIN { printf "armhf/host: %.2f (ctest -j %s)\n", t / h, j }'
