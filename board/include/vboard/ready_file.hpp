// --ready-file: written once the driver's first poll cycle has been answered in
// full (the tree then shows real values), removed when vumosim stops, so that a
// script can wait for the file instead of sleeping.
#pragma once
#include <string>
#include <thread>

namespace vsim {
class Board;
}

namespace vboard {

class ReadyFile {
public:
	// Removes a file left at path by an earlier run, then watches the board.
	ReadyFile(const vsim::Board &board, std::string path);
	// Stops watching and removes the file.
	~ReadyFile();
	ReadyFile(const ReadyFile &) = delete;
	ReadyFile &operator=(const ReadyFile &) = delete;

private:
	void watch(std::stop_token stop);

	const vsim::Board &board_;
	const std::string path_;
	std::jthread thread_;
};

} // namespace vboard
