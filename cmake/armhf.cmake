# Cross build for the board's ABI: 32-bit ARMv7, hard float, Debian multiarch
# libraries (scripts/deps.sh target installs them). Test programs run under
# qemu-arm through CTest, so `ctest` reads like the host run.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Multiarch: armhf libraries under /usr/lib/arm-linux-gnueabihf, headers shared in /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

# The emulator runs the programs on the multiarch armhf C library (/lib/arm-linux-gnueabihf)
# with its own loader: the cross toolchain's copy under /usr/arm-linux-gnueabihf is another
# build of glibc, and its loader with this C library crashes every thread at start.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
