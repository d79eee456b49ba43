#!/usr/bin/env bash
# The guest runner's own verdicts: a script's status comes back, and a kernel
# warning, a panic or a hang are not taken for success. Runs on the host, after
# guest/build.sh: guest/tests/runner.sh [BUILD]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export GUEST_BUILD=${1:-$root/build-guest} VUMO_GUEST_NO_BUILD=1
t=$here/runner
fails=0
# script | status wanted | options | files
while IFS='|' read -r script want opts files; do
	# shellcheck disable=SC2086
	"$root/scripts/run-kernel.sh" -o "$GUEST_BUILD/runner-${script%.sh}.log" $opts "$t/$script" $files \
		> /dev/null 2>&1
	got=$?
	if [ "$got" = "$want" ]; then echo "ok   $script: $got"; else echo "FAIL $script: want $want, got $got"; fails=$((fails + 1)); fi
done <<TABLE
exit7.sh|7|
files.sh|0|-c $t/board.toml|$t/data.txt
splat.sh|126|
panic.sh|125|
hang.sh|124|-t 10
TABLE
[ $fails -eq 0 ]
