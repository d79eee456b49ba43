#!/usr/bin/env bash
# test_no_library_from_cwd.sh READELF EMULATOR PROGRAM ARG [PROGRAM ARG]...
# Each program, started from a directory that holds a junk file under the name of
# every library it and libvkernel.so need, starts as it does anywhere else: the
# loader never looks for a library in the current directory.
set -euo pipefail
readelf=$1 emulator=$2
shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
while (($# >= 2)); do
  program=$(realpath "$1") arg=$2
  shift 2
  libs=$(dirname "$program")/../lib/libvkernel.so
  for elf in "$program" $libs; do
    [[ -e $elf ]] || continue
    "$readelf" -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | while read -r name; do
      echo junk >"$dir/$name"
    done
  done
  # The programs' own exit statuses do not matter (vumospistub's usage is 1): the
  # loader's failure is its message and 127.
  rc=0
  # shellcheck disable=SC2086 # the emulator is a command and its options
  out=$(cd "$dir" && $emulator "$program" "$arg" 2>&1) || rc=$?
  if ((rc == 127)) || grep -q "error while loading shared libraries" <<<"$out"; then
    echo "FAIL: $(basename "$program") $arg from a directory of junk libraries: $out"
    fail=1
  else
    echo "ok: $(basename "$program") $arg"
  fi
done
exit $fail
