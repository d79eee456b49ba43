#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the board need, when any is
# missing. As root it runs apt-get; otherwise it prints the command to run.
# `deps.sh target` installs what the armhf build needs instead: the cross compiler,
# qemu-user and the armhf libraries (Debian multiarch, beside the host's);
# `deps.sh board` only what make run's board-only build needs; `deps.sh install`
# that and what make install needs for the Python package.
# `deps.sh fuzz` installs clang with libFuzzer for the fuzz build.
# `deps.sh kernel` what the guest of make test-kernel needs: the tools that build
# Linux 4.4 for ARM, qemu-system-arm, and the armhf package lists, from which
# guest/kernel/build.sh downloads busybox-static:armhf.
set -euo pipefail
mode=${1:-host}
case $mode in
host)
  packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
    libfuse3-dev fuse3 libcli11-dev libtomlplusplus-dev zlib1g-dev binutils util-linux python3 clang
    sigrok-cli gtkwave python3-venv python3-pip python3-pytest python3-setuptools python3-wheel
    g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf) ;; # the module's target-object check
target)
  packages=(g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user libc6:armhf
    libgtest-dev:armhf libgmock-dev:armhf libbenchmark-dev:armhf libfuse3-dev:armhf
    libtomlplusplus-dev:armhf zlib1g-dev:armhf) ;;
board)
  # only what make run's board-only build needs (the tools and manual pages too)
  packages=(cmake make g++ pkg-config libfuse3-dev fuse3 libcli11-dev libtomlplusplus-dev zlib1g-dev binutils
    python3) ;;
install)
  # make install: the board-only build and what installs the Python package
  packages=(cmake make g++ pkg-config libfuse3-dev fuse3 libcli11-dev libtomlplusplus-dev zlib1g-dev binutils
    python3 python3-pip python3-setuptools python3-wheel) ;;
fuzz)
  packages=(clang libclang-rt-14-dev) ;;
kernel)
  packages=(make gcc g++-arm-linux-gnueabihf gcc-arm-linux-gnueabihf binutils-arm-linux-gnueabihf
    cmake libtomlplusplus-dev libcli11-dev zlib1g-dev:armhf bc bison flex cpio libssl-dev xz-utils patch
    kmod gzip qemu-system-arm) ;;
*)
  echo "usage: $0 [host|target|board|install|fuzz|kernel]" >&2
  exit 2 ;;
esac
# The kernel mode downloads an armhf package itself: its lists must be there.
if [ "$mode" = kernel ] && ! apt-cache show busybox-static:armhf >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "the armhf package lists are missing: sudo sh -c 'dpkg --add-architecture armhf && apt-get update'" >&2
    exit 1
  fi
  dpkg --print-foreign-architectures | grep -qx armhf || dpkg --add-architecture armhf
  apt-get update -q >&2
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
add_arch=
if { [ "$mode" = target ] || [ "$mode" = kernel ]; } && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  add_arch="dpkg --add-architecture armhf && apt-get update && "
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo sh -c '${add_arch}apt-get install -y ${missing[*]}'" >&2
  exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
[ -n "$add_arch" ] && dpkg --add-architecture armhf
apt-get update -q >&2
apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
