#!/usr/bin/env bash
# What Linux 4.4 on the 32-bit ARM target would not run or link, checked on a module or
# on its objects built for that target: global constructors (.init_array, .ctors,
# .preinit_array: without CONFIG_CONSTRUCTORS the module loader runs none, so a global
# with a dynamic initialiser would silently stay unset), and the compiler's 64-bit
# division and floating-point helpers (the ARM kernel exports none of them: modules use
# do_div and div_u64, and have no floating point).
# modcheck.sh <nm> <readelf> <file>...
set -euo pipefail
nm=$1 readelf=$2
shift 2
helpers='^(__aeabi_ldivmod|__aeabi_uldivmod|__divdi3|__udivdi3|__moddi3|__umoddi3|__divmoddi4|__udivmoddi4|__aeabi_[fd][a-z0-9]+|__aeabi_[iul]+2[fd]|__(add|sub|mul|div)[sd]f3|__float[a-z]+[sd]f|__fix[a-z]*[sd]f[a-z]*)$'
bad=0
for f in "$@"; do
  name=$(basename "$f")
  while read -r section size; do
    if [ $((16#$size)) -ne 0 ]; then
      echo "modcheck: $name has global constructors ($section): the module loader runs none" >&2
      bad=1
    fi
  done < <("$readelf" -SW "$f" | sed -n 's/^ *\[ *[0-9]*\] *\(\.init_array\|\.ctors\|\.preinit_array\)[^ ]* *[A-Z_]* *[0-9a-f]* *[0-9a-f]* *\([0-9a-f]*\).*/\1 \2/p')
  while read -r sym; do
    [ -z "$sym" ] && continue
    if [[ $sym =~ $helpers ]]; then
      echo "modcheck: \"$sym\" [$name] is a compiler helper the kernel does not export (64-bit division or floating point)" >&2
      bad=1
    fi
  done < <("$nm" --undefined-only "$f" | awk '{print $NF}' | sed 's/@.*//')
done
exit $bad
