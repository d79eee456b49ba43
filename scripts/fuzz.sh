#!/usr/bin/env bash
# Builds every fuzz target with clang, libFuzzer, ASan and UBSan, then runs each
# for a set time on a copy of its corpus. A finding stops the run with the
# target's report; its input is kept in <build>/findings.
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
for t in "${targets[@]}"; do
  [ -x "$build/bin/$t" ] || continue
  name=${t#fuzz_}
  work="$build/corpus/$name"
  mkdir -p "$work"
  log="$build/findings/$name.log"
  if ! "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz: $name found a fault (input in $build/findings)" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $name ran $runs inputs in $seconds s"
done
