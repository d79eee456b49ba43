#!/usr/bin/env bash
# Builds, once, the Linux 4.4.1 guest kernel for qemu's vexpress-a9 and the
# static armhf busybox of the guest, into a cache outside the clone:
#
#   $VUMO_KERNEL_CACHE (default ~/.cache/vumospi)/
#     linux-4.4.1-<key>/linux/      configured and built tree (Module.symvers),
#                                   what `make module KDIR=...` builds against
#     linux-4.4.1-<key>/zImage, vexpress-v2p-ca9.dtb, gen_init_cpio
#     busybox-<version>/busybox     static armhf busybox
#     debug/linux-4.4.1-<key>/      the same with lockdep and the atomic-sleep
#                                   checks, with VUMO_KERNEL_VARIANT=debug
#
# <key> is a hash of what makes the tree: the tarball's name and size, config.sh,
# the patches, the variant and the make flags below, so a change to any of them
# builds a new tree beside the old.
# Prints the cache directory of the kernel on standard output (everything
# else goes to standard error). A second caller of the same tree waits for a
# running build (a lock beside each tree).
#
#   guest/kernel/build.sh               # KJOBS defaults to the number of cores
#   KTAR=/path/linux-4.4.1.tar.xz guest/kernel/build.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
ktar=${KTAR:-$root/../shared/kernel/linux-4.4.1.tar.xz}
cache=${VUMO_KERNEL_CACHE:-$HOME/.cache/vumospi}
jobs=${KJOBS:-$(nproc)}
variant=${VUMO_KERNEL_VARIANT:-}
case $variant in '' | debug) ;; *) echo "guest-kernel: VUMO_KERNEL_VARIANT is empty or debug" >&2; exit 2 ;; esac
cross=arm-linux-gnueabihf-
log() { printf 'guest-kernel: %s\n' "$*" >&2; }

[ -f "$ktar" ] || { log "no kernel tarball at $ktar (set KTAR)"; exit 1; }
ktar=$(readlink -f "$ktar")

# dtc needs -fcommon with gcc 10+; modules too: that writes Module.symvers for the out-of-tree builds.
kmake=(ARCH=arm CROSS_COMPILE=$cross HOSTCFLAGS=-fcommon)
ktargets=(zImage dtbs modules)
key=$({ basename "$ktar"; stat -c %s "$ktar"; echo "$variant ${kmake[*]} ${ktargets[*]}"; cat "$here/config.sh" "$here"/patches/*.patch; } |
	sha256sum | cut -c1-12)
dir=$cache/${variant:+$variant/}linux-4.4.1-$key
mkdir -p "$(dirname "$dir")"

# busybox: the Debian package's static binary, unpacked
bb_deb() { apt-cache policy busybox-static:armhf | sed -n 's/^ *Candidate: *//p'; }
exec 8>"$cache/.busybox.lock"
flock 8
if ! ls "$cache"/busybox-*/busybox >/dev/null 2>&1; then
	v=$(bb_deb)
	[ -n "$v" ] && [ "$v" != "(none)" ] || { log "busybox-static:armhf unknown to apt (scripts/deps.sh kernel)"; exit 1; }
	t=$(mktemp -d "$cache/.busybox.XXXXXX")
	(cd "$t" && apt-get download -q busybox-static:armhf >&2 && dpkg-deb -x busybox-static_*_armhf.deb x)
	bdir=$cache/busybox-${v//[:\/]/_}
	rm -rf "$bdir" && mkdir -p "$bdir"
	cp "$t/x/bin/busybox" "$bdir/busybox"
	rm -rf "$t"
	log "busybox $v in $bdir"
fi
exec 8>&-

exec 9>"$dir.lock"
flock 9

if [ -f "$dir/.done" ]; then
	echo "$dir"
	exit 0
fi

log "building Linux 4.4.1${variant:+ ($variant)} in $dir ($jobs jobs; some minutes)"
start=$SECONDS
rm -rf "$dir" && mkdir -p "$dir/linux"
tree=$dir/linux
tar -xJf "$ktar" -C "$tree" --strip-components=1
# The archive stores every file 0644: give the scripts (a #! first line) their run bit back.
(cd "$tree" && find . -type f -size -2M -print0 |
	xargs -0 awk 'FNR == 1 { if (substr($0, 1, 2) == "#!") print FILENAME; nextfile }' |
	xargs -r chmod +x)
for p in "$here"/patches/*.patch; do
	patch -d "$tree" -p1 -s --no-backup-if-mismatch < "$p"
done

make -C "$tree" -s ARCH=arm CROSS_COMPILE=$cross vexpress_defconfig >&2
# shellcheck source=config.sh
. "$here/config.sh"
checks=("${guest_config_check[@]}")
"$tree/scripts/config" --file "$tree/.config" "${guest_config[@]}"
if [ "$variant" = debug ]; then
	"$tree/scripts/config" --file "$tree/.config" "${guest_config_debug[@]}"
	checks+=("${guest_config_debug_check[@]}")
fi
make -C "$tree" -s ARCH=arm CROSS_COMPILE=$cross olddefconfig >&2
for want in "${checks[@]}"; do
	grep -qx "$want" "$tree/.config" || { log "config: '$want' missing after olddefconfig"; exit 1; }
done

if ! make -C "$tree" "${kmake[@]}" -j"$jobs" "${ktargets[@]}" > "$dir/build.log" 2>&1; then
	tail -30 "$dir/build.log" >&2
	log "kernel build failed (log: $dir/build.log)"
	exit 1
fi
cp "$tree/arch/arm/boot/zImage" "$tree/arch/arm/boot/dts/vexpress-v2p-ca9.dtb" "$tree/usr/gen_init_cpio" "$dir/"
touch "$dir/.done"
log "built in $((SECONDS - start)) s"
echo "$dir"
