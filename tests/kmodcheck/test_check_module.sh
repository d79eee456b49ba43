#!/usr/bin/env bash
# kbuild/check-module.sh on fixture modules: a clean one passes, and each defect
# the 4.4 ARM loader or the module cannot live with is refused with its reason.
#   test_check_module.sh CHECK_MODULE FIXTURE.cpp
# Exit 77 (skipped) without the ARM cross compiler.
set -u
check=$1 src=$2
cross=arm-linux-gnueabihf-
command -v ${cross}g++ >/dev/null || { echo "no ${cross}g++: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
kflags="-O2 -marm -march=armv7-a -mabi=aapcs-linux -msoft-float -mfpu=vfp -fno-pic -fno-PIE -funwind-tables
	-ffreestanding -nostdinc -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit"
fail=0

# name | extra compiler flags | expected status | what the refusal must name
while IFS='|' read -r name flags want reason; do
    name=$(echo $name) want=$(echo $want) reason=$(echo $reason)
    [ -n "$name" ] || continue
    o=$tmp/$name.o ko=$tmp/$name.ko
    if ! ${cross}g++ $kflags $flags -c "$src" -o "$o" || ! ${cross}ld -r "$o" -o "$ko"; then
        echo "FAIL $name: fixture did not build"; fail=1; continue
    fi
    out=$(CROSS_COMPILE=$cross "$check" "$ko" "$o" 2>&1)
    got=$?
    if [ "$got" != "$want" ] || ! grep -q -- "$reason" <<<"$out"; then
        echo "FAIL $name: status $got (want $want), output:"; echo "$out"; fail=1
    else
        echo "ok   $name"
    fi
done <<'TABLE'
clean           |                          | 0 |
constructor     | -DWITH_CONSTRUCTOR       | 1 | constructor/destructor sections: .init_array
thumb           | -mthumb                  | 1 | R_ARM_THM_
pic             | -fPIC                    | 1 | relocations the loader refuses
uncovered_call  | -DWITH_UNCOVERED_CALL    | 1 | calls mutex_lock_interruptible
gpl_only        | -DWITH_GPL_ONLY          | 1 | licence is not
parameter       | -DWITH_PARAMETER         | 1 | module parameters
TABLE
exit $fail
