#!/usr/bin/env bash
# make module: builds OUT/vumospi.ko with kbuild against a configured and built
# Linux 4.4 tree for ARM, then checks it (check-module.sh). A module that fails
# a check, or whose modpost step warns, is removed and the build fails.
#   make-module.sh KDIR OUT [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kdir=$1 out=$2 jobs=${3:-$(nproc)}
cross=${CROSS_COMPILE:-arm-linux-gnueabihf-}

# Without KDIR: the newest complete tree of the guest kernel's cache (guest/kernel/build.sh).
if [ -z "$kdir" ]; then
    cache=${VUMO_KERNEL_CACHE:-$HOME/.cache/vumospi}
    done_mark=$(ls -td "$cache"/linux-4.4.1-*/.done 2>/dev/null | head -1 || true)
    if [ -z "$done_mark" ]; then
        echo "make module: no KDIR given and no built guest kernel in $cache:" \
            "pass KDIR=<configured and built Linux 4.4 tree> or build the guest kernel (guest/kernel/build.sh)" >&2
        exit 2
    fi
    kdir=$(dirname "$done_mark")/linux
fi
if [ ! -f "$kdir/.config" ] || [ ! -f "$kdir/Module.symvers" ]; then
    echo "make module: KDIR=$kdir is not a configured and built kernel tree (it needs .config and Module.symvers)" >&2
    exit 2
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
for f in Kbuild shim.c shim.h layout.c; do
    ln -sfn "$root/kbuild/$f" "$out/$f"
done
rm -f "$out/vumospi.ko"

# Our make's flags (--no-print-directory, -j without a job server) are not kbuild's.
unset MAKEFLAGS MAKELEVEL MFLAGS
start=$SECONDS
set +e
make -C "$kdir" M="$out" ARCH=arm CROSS_COMPILE="$cross" VUMO_ROOT="$root" -j"$jobs" modules \
    > "$out/build.log" 2>&1
rc=$?
set -e
grep -v -e '^make\[[0-9]*\]: \(Entering\|Leaving\) directory' "$out/build.log" || true
if [ $rc -ne 0 ]; then
    echo "make module: kbuild failed (log: $out/build.log)" >&2
    exit 1
fi
if grep -q '^WARNING: ' "$out/build.log"; then
    rm -f "$out/vumospi.ko"
    echo "make module: modpost warned (log: $out/build.log)" >&2
    exit 1
fi
cxx_objs=()
for o in "$out"/*.o; do
    case $(basename "$o") in shim.o | layout.o | vumospi.o | vumospi.mod.o) ;; *) cxx_objs+=("$o") ;; esac
done
if ! CROSS_COMPILE="$cross" "$root/kbuild/check-module.sh" "$out/vumospi.ko" "${cxx_objs[@]}"; then
    rm -f "$out/vumospi.ko"
    exit 1
fi
echo "make module: $out/vumospi.ko ($(stat -c %s "$out/vumospi.ko") bytes, $((SECONDS - start)) s)"
