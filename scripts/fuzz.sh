#!/usr/bin/env bash
# Builds every fuzz target with clang, libFuzzer, ASan and UBSan, then runs each
# for a set time on a copy of its corpus, as many at a time as there are cores
# (at most <build jobs>). A finding fails the run with the target's report; its
# input is kept in <build>/findings.
# fuzz.sh <build dir> <seconds per target> <build jobs>
set -euo pipefail
build=$1 seconds=$2 jobs=${3:-4}
cd "$(dirname "$0")/.."
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVUMO_LIBFUZZER=ON \
  -DVUMO_SANITIZE=address,undefined >/dev/null
targets=()
for src in fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
mkdir -p "$build/findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One libFuzzer process per core at a time: each target still gets its seconds
# of a whole core, the run takes a fraction of the time.
fuzz_one() { # target: status 1 on a finding
  local t=$1 name=${1#fuzz_}
  local work="$build/corpus/$name" log="$build/findings/$name.log"
  mkdir -p "$work"
  "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1
}
parallel=$(nproc)
[ "$parallel" -le "$jobs" ] || parallel=$jobs
ran=() pids=()
for t in "${targets[@]}"; do
  [ -x "$build/bin/$t" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  fuzz_one "$t" &
  ran+=("$t") pids+=($!)
done
failed=0
for i in "${!ran[@]}"; do
  name=${ran[$i]#fuzz_}
  log="$build/findings/$name.log"
  if ! wait "${pids[$i]}"; then
    tail -n 40 "$log" >&2
    echo "fuzz: $name found a fault (input in $build/findings)" >&2
    failed=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $name ran $runs inputs in $seconds s"
done
exit $failed
