// A vumosim of the bench's own build on a temporary mount, for the benchmarks that
// time a mount: started at construction (waiting up to 10 s for adc/UVers), stopped
// with SIGTERM and its directory removed at destruction.
#pragma once
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "spawn.hpp"

namespace bench {

class OwnBoard {
public:
	// tag tells apart the boards of one program; extra are more vumosim options.
	explicit OwnBoard(const std::string &tag = "", const std::vector<std::string> &extra = {})
	{
		std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
		dir_ = std::filesystem::temp_directory_path() / ("vumo-bench-" + std::to_string(::getpid()) + (tag.empty() ? "" : "-" + tag));
		mount_ = (dir_ / "sys").string();
		std::filesystem::create_directories(dir_);
		std::string exe = (bin / "vumosim").string(), log = (dir_ / "kernel.log").string();
		std::string module = (bin.parent_path() / "lib" / "vumospi.so").string();
		std::vector<std::string> args{exe, "--mount", mount_, "--module", module};
		args.insert(args.end(), extra.begin(), extra.end());
		pid_ = spawn(args, log);
		for (int i = 0; i < 200 && pid_ > 0 && !std::filesystem::exists(mount_ + "/vumo/tiva/adc/UVers"); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	~OwnBoard()
	{
		if (pid_ > 0) {
			::kill(pid_, SIGTERM);
			::waitpid(pid_, nullptr, 0);
		}
		std::error_code ec;
		std::filesystem::remove_all(dir_, ec);
	}
	const std::string &mount() const { return mount_; }
	const std::filesystem::path &dir() const { return dir_; }
	pid_t pid() const { return pid_; }
	bool ready() const { return std::filesystem::exists(mount_ + "/vumo/tiva/adc/UVers"); }

private:
	std::filesystem::path dir_;
	std::string mount_;
	pid_t pid_ = -1;
};

} // namespace bench
