// An ordinary shared object linked with the C library and without init_module:
// the loader must not take the C library's init_module (the host's system call)
// for the module's own.
#include <cstdio>

extern "C" int noinit_puts(const char *s) { return std::puts(s); }
