// Placing another process: every thread it has moves to the CPUs of a set, and the
// threads they start later inherit it.
#pragma once
#include <sched.h>
#include <sys/types.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// The CPUs of set, in order.
inline std::vector<int> cpus_of(const cpu_set_t &set)
{
	std::vector<int> cpus;
	for (int c = 0; c < CPU_SETSIZE; ++c)
		if (CPU_ISSET(c, &set))
			cpus.push_back(c);
	return cpus;
}

inline cpu_set_t only(int cpu)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	return set;
}

// Moves every thread of pid to set; false when the process is gone. Goes over the
// threads twice, so that one started meanwhile by a thread not yet moved is moved
// too; a thread that ended in between is no error.
inline bool move_process(pid_t pid, const cpu_set_t &set)
{
	const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
	for (int pass = 0; pass < 2; ++pass) {
		std::error_code ec;
		std::filesystem::directory_iterator it(tasks, ec);
		if (ec)
			return false;
		for (const auto &task : it)
			::sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof set, &set);
	}
	return true;
}

} // namespace bench
