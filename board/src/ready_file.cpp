#include "vboard/ready_file.hpp"
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include "vsim/board.hpp"

namespace vboard {

ReadyFile::ReadyFile(const vsim::Board &board, std::string path, std::function<void()> on_ready)
	: board_(board), path_(std::move(path)), on_ready_(std::move(on_ready))
{
	// unlink, not remove: a directory put there is no stale ready file.
	if (!path_.empty())
		::unlink(path_.c_str());
	thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

ReadyFile::~ReadyFile()
{
	thread_.request_stop();
	thread_.join();
	remove_if_same(path_, written_);
}

void ReadyFile::watch(std::stop_token stop)
{
	// The first poll comes a few milliseconds after the load; looking 100 times a
	// second costs nothing and answers well within the driver's 3 s poll period.
	while (!stop.stop_requested() && board_.status().bus.polls_complete == 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	if (stop.stop_requested())
		return;
	if (!path_.empty()) {
		if (auto written = replace_file(path_, std::to_string(::getpid()) + "\n"))
			written_ = *written;
		else
			std::fprintf(stderr, "vumosim: cannot write the ready file %s: %s\n", path_.c_str(),
				     written.error().message.c_str());
	}
	if (on_ready_)
		on_ready_();
}

} // namespace vboard
