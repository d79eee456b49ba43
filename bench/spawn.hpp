// Starting a program from a benchmark: an argument vector, where its output goes,
// its pid. The benchmarks start boards, tools and fusermount3 this one way.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <vector>

extern char **environ;

namespace bench {

// Where a started program's stderr goes.
enum class Stderr { Own, DevNull, ToStdout };

// Starts args[0] (searched in PATH when it has no slash) with envp, its stdout
// into the file out (created or truncated; empty: this process's own); its pid,
// or -1 when it could not be started.
inline pid_t spawn(const std::vector<std::string> &args, const std::string &out = {}, Stderr err = Stderr::Own,
		   char **envp = environ)
{
	std::vector<char *> argv;
	for (const auto &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	if (!out.empty())
		posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (err == Stderr::DevNull)
		posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
	else if (err == Stderr::ToStdout)
		posix_spawn_file_actions_adddup2(&fa, 1, 2);
	pid_t pid = -1;
	if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp) != 0)
		pid = -1;
	posix_spawn_file_actions_destroy(&fa);
	return pid;
}

} // namespace bench
