// What another process uses: its resident memory and the CPU time of all its
// threads (from /proc, in nanoseconds: clock ticks are too coarse for a process
// that sleeps).
#pragma once
#include <sys/types.h>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// A number field of /proc/<pid>/status ("VmRSS: %lf", "Threads: %lf"),
// negative when the process is gone.
inline double status_field(pid_t pid, const char *format)
{
	std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
	if (!f)
		return -1;
	char line[256];
	double v = -1;
	while (std::fgets(line, sizeof line, f))
		if (std::sscanf(line, format, &v) == 1)
			break;
	std::fclose(f);
	return v;
}

// VmRSS in MiB, negative when the process is gone.
inline double rss_mib(pid_t pid)
{
	const double kib = status_field(pid, "VmRSS: %lf kB");
	return kib < 0 ? -1 : kib / 1024.0;
}

// The threads it has now, negative when the process is gone.
inline int threads(pid_t pid) { return static_cast<int>(status_field(pid, "Threads: %lf")); }

// Time on a CPU of the threads the process has now, summed (threads that ended
// are not counted: compare two samples of a process whose threads stay).
inline double cpu_ns(pid_t pid)
{
	std::string dir = "/proc/" + std::to_string(pid) + "/task";
	DIR *d = ::opendir(dir.c_str());
	if (!d)
		return -1;
	double sum = 0;
	while (dirent *e = ::readdir(d)) {
		if (e->d_name[0] == '.')
			continue;
		std::FILE *f = std::fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
		if (!f)
			continue;
		unsigned long long ns = 0;
		if (std::fscanf(f, "%llu", &ns) == 1)
			sum += static_cast<double>(ns);
		std::fclose(f);
	}
	::closedir(d);
	return sum;
}

} // namespace bench
