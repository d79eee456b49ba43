#!/usr/bin/env bash
# Checks a built vumospi.ko for what kbuild and modpost let through but the
# 4.4 ARM loader or the module cannot live with:
#  - constructor or destructor sections (.init_array, .ctors, ...): the kernel
#    runs none of them (CONFIG_CONSTRUCTORS is off), so a global with a dynamic
#    initialiser would silently stay unset;
#  - relocation types the loader does not apply (arch/arm/kernel/module.c of a
#    non-Thumb-2 kernel): Thumb code (R_ARM_THM_*) or PIC/PIE code
#    (R_ARM_REL32, GOT) links and passes modpost, then insmod refuses it;
#  - calls of the C++ objects that neither the shim nor the module itself
#    defines and that are not listed below as kernel exports whose C signature
#    our headers declare alike (a call left out of both would bind to a kernel
#    function with another ABI);
#  - the module information: licence, vermagic, no parameters.
#   check-module.sh MODULE.ko CXX_OBJECT...
set -euo pipefail
ko=$1; shift
cross=${CROSS_COMPILE:-arm-linux-gnueabihf-}
readelf=${cross}readelf nm=${cross}nm
fail=0
bad() { echo "check-module: $ko: $*" >&2; fail=1; }

sections=$($readelf -SW "$ko" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p')
if ctors=$(grep -E '^\.(init_array|fini_array|preinit_array|ctors|dtors)' <<<"$sections"); then
    bad "constructor/destructor sections: $(echo $ctors) (the kernel runs none; no global may need a dynamic initialiser)"
fi

ok='R_ARM_(NONE|ABS32|TARGET1|PC24|CALL|JUMP24|V4BX|PREL31|MOVW_ABS_NC|MOVT_ABS)'
relocs=$($readelf -rW "$ko" | awk '
    /^Relocation section/ { s = $3; gsub(/\047/, "", s); applied = s !~ /^\.rel\.(debug|comment|ARM\.attributes)/; next }
    applied && /^[0-9a-f]+ / { print $3 }' | sort | uniq -c)
if badrel=$(grep -vE " $ok\$" <<<"$relocs"); then
    bad "relocations the loader refuses:$(echo $badrel)"
fi

# Kernel exports the C++ side calls directly: same name, same C signature and
# the same object layouts or opaque pointers in both (4.4's kstrtol and
# kstrtoul are inlines, not exports: they would need the shim).
direct='
__aeabi_idiv __aeabi_uidiv __aeabi_idivmod __aeabi_uidivmod __aeabi_lasr __aeabi_llsl __aeabi_llsr
__aeabi_unwind_cpp_pr0 __aeabi_unwind_cpp_pr1
__div64_32 _ctype memcmp memcpy memmove memset strlen strnlen strcmp strncmp strcpy strncpy strchr
sprintf snprintf vsnprintf scnprintf vscnprintf printk vprintk
kstrtoll kstrtoull kstrtoint kstrtouint
__get_free_pages get_zeroed_page free_pages
kobject_create_and_add kobject_put kobject_get sysfs_notify
destroy_workqueue flush_workqueue
filp_open filp_close vfs_read vfs_write vfs_fsync
schedule_timeout schedule_timeout_interruptible schedule_timeout_uninterruptible msleep msleep_interruptible
ktime_get_real_seconds do_settimeofday64 mktime64 jiffies_to_msecs
'
[ $# -gt 0 ] || { echo "check-module: no C++ objects given" >&2; exit 2; }
defined=$($nm --defined-only "$ko" | awk 'NF == 3 { print $3 }' | sort -u)
for sym in $($nm -u "$@" | awk 'NF == 2 { print $2 }' | sort -u); do
    grep -qxF "$sym" <<<"$defined" && continue
    grep -qw -- "$sym" <<<"$direct" && continue
    bad "the C++ side calls $sym, which neither the shim covers nor is a reviewed kernel export"
done

modinfo=$($readelf -p .modinfo "$ko" | sed -n 's/^ *\[ *[0-9a-f]*\]  //p')
grep -qx 'license=Dual BSD/GPL' <<<"$modinfo" || bad "licence is not \"Dual BSD/GPL\""
grep -q '^vermagic=4\.4\.[0-9]* ' <<<"$modinfo" || bad "vermagic is not a 4.4 kernel's: $(grep '^vermagic=' <<<"$modinfo")"
if parms=$(grep -E '^parm(type)?=' <<<"$modinfo"); then bad "module parameters: $parms"; fi
exit $fail
