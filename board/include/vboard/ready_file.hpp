// Readiness: once the driver's first poll cycle has been answered in full (the
// tree then shows real values) the --ready-file is written and the --daemon
// parent told, so that a script can wait for either instead of sleeping. The
// file is removed when vumosim stops.
#pragma once
#include <functional>
#include <string>
#include <thread>
#include "vboard/safe_file.hpp"

namespace vsim {
class Board;
}

namespace vboard {

class ReadyFile {
public:
	// Removes a file left at path (may be empty: none) by an earlier run, then
	// watches the board; on_ready (may be empty) is called once, from the watcher.
	ReadyFile(const vsim::Board &board, std::string path, std::function<void()> on_ready = {});
	// Stops watching and removes the file it wrote.
	~ReadyFile();
	ReadyFile(const ReadyFile &) = delete;
	ReadyFile &operator=(const ReadyFile &) = delete;

private:
	void watch(std::stop_token stop);

	const vsim::Board &board_;
	const std::string path_;
	std::function<void()> on_ready_;
	FileId written_;
	std::jthread thread_;
};

} // namespace vboard
