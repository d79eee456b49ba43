// Where the benchmarks find the module: $VUMOSPI_MODULE, else lib/vumospi.so beside
// the build's bin/ directory.
#pragma once
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline std::string module_path()
{
	if (const char *p = std::getenv("VUMOSPI_MODULE"))
		return p;
	char exe[PATH_MAX] = {};
	ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	std::string dir = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string("build/bin/x");
	dir.resize(dir.rfind('/'));
	return dir + "/../lib/vumospi.so";
}
