#!/usr/bin/env bash
# modpost for the emulated kernel: every symbol a module imports must be one the
# kernel exports (its C-linkage functions and data, plus the string
# functions it re-exports). Sanitizer runtimes are allowed, as the kernel allows KASAN's.
# modpost.sh <module.so> <libvkernel.so> [nm of the target's toolchain]
set -euo pipefail
module=$1 kernel=$2 nm=${3:-nm}
reexports='^(memcpy|memmove|memset|memcmp|strlen|strnlen|strcmp|strncmp|strcpy|strncpy|strchr)$'
sanitizer='^(__asan_|__ubsan_|__tsan_|__sanitizer_|__lsan_)'
exports=$("$nm" -D --defined-only "$kernel" | awk '{print $3}' | grep -v '^_Z' || true)
bad=0
while read -r sym; do
  [ -z "$sym" ] && continue
  if grep -qxF "$sym" <<<"$exports" || [[ $sym =~ $reexports ]] || [[ $sym =~ $sanitizer ]]; then
    continue
  fi
  echo "modpost: \"$sym\" [$(basename "$module")] undefined!" >&2
  bad=1
done < <("$nm" -D --undefined-only "$module" | awk '{print $2}' | sed 's/@.*//')
if ! "$nm" -D --defined-only "$module" | awk '{print $3}' | grep -qx init_module; then
  echo "modpost: $(basename "$module") has no init_module" >&2
  bad=1
fi
exit $bad
