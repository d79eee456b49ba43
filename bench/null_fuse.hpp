// The do-nothing FUSE file system (vumo_nullfs, nullfs.cpp) as a process of its
// own on a temporary mount, the floor for the board's mount: started at
// construction (waiting up to 10 s for its files), stopped with SIGTERM and its
// directory removed at destruction.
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

class NullFuse {
public:
	// Its files, as the board's adc/ files are named.
	static constexpr const char *kFiles[] = {"UVers", "UBatV3", "TempBoard", "UV5Vsys", "UV3V6Bat"};

	NullFuse()
	{
		std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
		dir_ = std::filesystem::temp_directory_path() / ("vumo-nullfs-" + std::to_string(::getpid()));
		std::filesystem::create_directories(dir_);
		pid_ = spawn({(bin / "vumo_nullfs").string(), dir_.string()});
		for (int i = 0; i < 200 && pid_ > 0 && !ok(); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	~NullFuse()
	{
		if (pid_ > 0) {
			::kill(pid_, SIGTERM);
			::waitpid(pid_, nullptr, 0);
		}
		std::error_code ec;
		std::filesystem::remove(dir_, ec);
	}
	NullFuse(const NullFuse &) = delete;
	NullFuse &operator=(const NullFuse &) = delete;

	bool ok() const { return std::filesystem::exists(file()); }
	std::string file(const char *name = kFiles[0]) const { return (dir_ / name).string(); }
	pid_t pid() const { return pid_; }

private:
	std::filesystem::path dir_;
	pid_t pid_ = -1;
};

} // namespace bench
