#!/usr/bin/env bash
# Builds what the guest needs and is missing, quietly: the kernel (cached,
# kernel/build.sh), the armhf programs (vumopeer, vumospistub, vumofwimg), the
# wire module, vumospi.ko (make module), and the initramfs with all of them.
# Prints the kernel's cache directory on standard output and keeps it in
# BUILD/kernel-dir.
#
#   guest/build.sh [BUILD]        # BUILD: the build directory, default build-guest
#
# VUMO_KERNEL_VARIANT=debug: the kernel with lockdep and the atomic-sleep checks
# (kernel/build.sh), default build directory build-guest-debug, the driver built
# into BUILD/module.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
variant=${VUMO_KERNEL_VARIANT:-}
build=${1:-$root/build-guest${variant:+-$variant}}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${JOBS:-$(nproc)}
cross=arm-linux-gnueabihf-
log() { printf 'guest: %s\n' "$*" >&2; }
quiet() { # runs "$@", shows its output only when it fails
	local out
	if ! out=$("$@" 2>&1); then
		printf '%s\n' "$out" >&2
		return 1
	fi
}

kcache=$(KJOBS=${KJOBS:-$jobs} VUMO_KERNEL_VARIANT=$variant "$root/guest/kernel/build.sh")
kdir=$kcache/linux
busybox=$(ls -d "${VUMO_KERNEL_CACHE:-$HOME/.cache/vumospi}"/busybox-*/busybox | tail -1)

quiet cmake -S "$root/guest" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf.cmake"
quiet cmake --build "$build" -j "$jobs"

# kbuild writes its objects beside the sources: build a copy.
mkdir -p "$build/wire"
cp -u "$root"/guest/wire/{vumowire.c,vumowire.h,Kbuild} "$build/wire/"
quiet make -C "$kdir" M="$build/wire" ARCH=arm CROSS_COMPILE=$cross -j "$jobs" modules

modbuild=$root/build-kernel
[ -z "$variant" ] || modbuild=$build/module
ko=$modbuild/vumospi.ko
quiet make -C "$root" module KDIR="$kdir" KERNEL_BUILD="$modbuild"

list=$build/initramfs.list
{
	cat <<-LIST
	dir /dev 0755 0 0
	nod /dev/console 0600 0 0 c 5 1
	nod /dev/null 0666 0 0 c 1 3
	dir /bin 0755 0 0
	dir /proc 0755 0 0
	dir /sys 0755 0 0
	dir /tmp 1777 0 0
	dir /root 0700 0 0
	dir /lib 0755 0 0
	dir /lib/modules 0755 0 0
	dir /guest 0755 0 0
	file /init $root/guest/initramfs/init 0755 0 0
	file /bin/busybox $busybox 0755 0 0
	file /bin/vumopeer $build/bin/vumopeer 0755 0 0
	file /bin/vumospistub $build/bin/vumospistub 0755 0 0
	file /bin/spiprobe $build/bin/spiprobe 0755 0 0
	file /bin/pollwait $build/bin/pollwait 0755 0 0
	file /lib/modules/vumowire.ko $build/wire/vumowire.ko 0644 0 0
	LIST
	[ -f "$build/bin/vumofwimg" ] && echo "file /bin/vumofwimg $build/bin/vumofwimg 0755 0 0"
	echo "file /lib/modules/vumospi.ko $ko 0644 0 0"
} > "$list"
"$kcache/gen_init_cpio" "$list" | gzip -6 > "$build/initramfs.cpio.gz.new"
mv "$build/initramfs.cpio.gz.new" "$build/initramfs.cpio.gz"
echo "$kcache" > "$build/kernel-dir"
echo "$kcache"
