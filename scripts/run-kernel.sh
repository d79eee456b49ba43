#!/usr/bin/env bash
# Runs a shell script inside the guest: Linux 4.4.1 under qemu-system-arm
# (vexpress-a9) with the wire, the simulated board (vumopeer) and vumospi
# loaded, and exits with the script's status.
#
#   scripts/run-kernel.sh [-c BOARD.toml] [-t SECONDS] [-o LOG] [-v] SCRIPT [FILE...]
#
# SCRIPT runs as /guest/script.sh under busybox sh, in /root; every FILE is
# copied to /guest/ under its own name (mode kept). -c gives the simulated
# board a board file, -t limits the whole run (default 600 s), -o keeps the
# console log (default build-guest/console.log), -v lets every kernel message
# through to the console as it comes. What is missing is built first
# (guest/build.sh; VUMO_GUEST_NO_BUILD=1 skips that). VUMO_KERNEL_VARIANT=debug
# runs the kernel with lockdep and the atomic-sleep checks (build-guest-debug).
# GUEST_BUILD names another build directory.
#
# Exit status: the script's; 124 when the time ran out; 125 when the guest
# gave no status (a panic, or the set-up failed); 126 when the script passed
# but the kernel logged an Oops, BUG, WARNING or hung task (the one warning of
# every boot, that the device tree has more CPUs than this UP kernel, aside).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
variant=${VUMO_KERNEL_VARIANT:-}
build=${GUEST_BUILD:-$root/build-guest${variant:+-$variant}}
board="" timeout=600 log="" verbose=""
usage() {
	echo "usage: $0 [-c BOARD.toml] [-t SECONDS] [-o LOG] [-v] SCRIPT [FILE...]" >&2
	exit 2
}
while getopts "c:t:o:v" o; do
	case $o in
	c) board=$OPTARG ;;
	t) timeout=$OPTARG ;;
	o) log=$OPTARG ;;
	v) verbose=1 ;;
	*) usage ;;
	esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || usage
script=$1
shift
for f in "$script" "$@" ${board:+"$board"}; do
	[ -f "$f" ] || { echo "run-kernel: no file $f" >&2; exit 2; }
done
case $timeout in '' | *[!0-9]*) echo "run-kernel: -t wants seconds" >&2; exit 2 ;; esac

if [ -z "${VUMO_GUEST_NO_BUILD:-}" ]; then
	kcache=$("$root/guest/build.sh" "$build") || { echo "run-kernel: the guest build failed" >&2; exit 2; }
else
	kcache=$(cat "$build/kernel-dir" 2>/dev/null) || { echo "run-kernel: $build is not built (guest/build.sh)" >&2; exit 2; }
fi
log=${log:-$build/console.log}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The script and its files as a second archive after the base one: the kernel
# unpacks both, in order.
{
	echo "file /guest/script.sh $(readlink -f "$script") 0755 0 0"
	for f in "$@"; do
		echo "file /guest/$(basename "$f") $(readlink -f "$f") $(stat -c %a "$f") 0 0"
	done
	[ -n "$board" ] && echo "file /guest/board.toml $(readlink -f "$board") 0644 0 0"
} > "$tmp/extra.list"
"$kcache/gen_init_cpio" "$tmp/extra.list" | gzip -1 > "$tmp/extra.cpio.gz"
cat "$build/initramfs.cpio.gz" "$tmp/extra.cpio.gz" > "$tmp/initrd.gz"

# The console, without its carriage returns, goes to the log; the script's own
# output also to standard output, as it comes.
timeout --foreground -k 5 "$timeout" qemu-system-arm -M vexpress-a9 -m 256 \
	-kernel "$kcache/zImage" -dtb "$kcache/vexpress-v2p-ca9.dtb" -initrd "$tmp/initrd.gz" \
	-append "console=ttyAMA0 rdinit=/init quiet printk.time=1 panic=-1 ${verbose:+vumo_verbose=1}" \
	-audiodev none,id=snd0 -nographic -no-reboot < /dev/null 2> "$tmp/qemu.err" |
	awk -v logf="$log" -v all="$verbose" '
		{ sub(/\r$/, ""); print > logf; fflush(logf) }
		# the marker ends a last line that had no newline of its own
		/VUMO-SCRIPT-END$/ { if (show && !all && length($0) > 15) print substr($0, 1, length($0) - 15); show = 0 }
		show || all { print; fflush() }
		/^VUMO-SCRIPT-BEGIN$/ { show = 1 }'
qrc=${PIPESTATUS[0]}
if [ "$qrc" -eq 124 ]; then
	echo "run-kernel: time out after ${timeout} s (log: $log)" >&2
	exit 124
fi
rc=$(sed -n 's/^VUMO-EXIT=\([0-9][0-9]*\)$/\1/p' "$log" | tail -1)
if [ -z "$rc" ]; then
	echo "run-kernel: the guest gave no status (qemu status $qrc, log: $log)" >&2
	cat "$tmp/qemu.err" >&2
	tail -20 "$log" >&2
	exit 125
fi
# The kernel log as the guest printed it at the end; the boot's warning that the
# device tree has two CPUs (arch/arm/kernel/devtree.c) is expected of this UP kernel.
splats=$(sed -n '/^VUMO-DMESG-BEGIN$/,/^VUMO-DMESG-END$/p' "$log" |
	grep -E 'Internal error: Oops|BUG: |WARNING: |blocked for more than|Kernel panic|\[ INFO: ' |
	grep -v -c 'WARNING: CPU: 0 PID: 0 at arch/arm/kernel/devtree.c')
if [ "$splats" -gt 0 ]; then
	echo "run-kernel: the kernel logged $splats splat(s) (log: $log):" >&2
	sed -n '/^VUMO-DMESG-BEGIN$/,/^VUMO-DMESG-END$/p' "$log" |
		grep -E -A12 'Internal error: Oops|BUG: |WARNING: |blocked for more than|\[ INFO: ' >&2
	[ "$rc" -eq 0 ] && exit 126
fi
exit "$rc"
