#include "vboard/ready_file.hpp"
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include "vsim/board.hpp"

namespace vboard {

ReadyFile::ReadyFile(const vsim::Board &board, std::string path) : board_(board), path_(std::move(path))
{
	std::remove(path_.c_str());
	thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

ReadyFile::~ReadyFile()
{
	thread_.request_stop();
	thread_.join();
	std::remove(path_.c_str());
}

void ReadyFile::watch(std::stop_token stop)
{
	// The first poll comes a few milliseconds after the load; looking 100 times a
	// second costs nothing and answers well within the driver's 3 s poll period.
	while (!stop.stop_requested() && board_.status().bus.polls_complete == 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	if (stop.stop_requested())
		return;
	// Whole or not at all: a reader never sees a half-written file.
	const std::string tmp = path_ + ".tmp";
	std::FILE *f = std::fopen(tmp.c_str(), "w");
	if (!f) {
		std::perror(("vumosim: cannot write the ready file " + tmp).c_str());
		return;
	}
	std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
	const bool written = std::fclose(f) == 0;
	if (!written || std::rename(tmp.c_str(), path_.c_str()) != 0) {
		std::perror(("vumosim: cannot write the ready file " + path_).c_str());
		std::remove(tmp.c_str());
	}
}

} // namespace vboard
