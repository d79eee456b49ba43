// What another process uses: its resident memory (from /proc) and its CPU time
// (its CPU-time clock, in nanoseconds: clock ticks are too coarse for a process
// that sleeps).
#pragma once
#include <sys/types.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>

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

// Time on a CPU of the whole process, the threads that ended included (its
// CPU-time clock): a sum over the threads it has now would lose what a thread
// that left in between had run, and the board's workers come and go.
inline double cpu_ns(pid_t pid)
{
	clockid_t clock;
	timespec ts;
	if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0)
		return -1;
	return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

} // namespace bench
