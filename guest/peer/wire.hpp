// The controller model's end of /dev/vumowire: one SPI transfer read, its bytes
// shifted through the board's slave, the answer written back.
#pragma once
#include <cstdint>
#include <vector>

#include "vsim/board.hpp"

namespace vguest {

class Wire {
public:
	Wire(vsim::Board &board, int fd) : board_(board), fd_(fd) {}

	// Serves the transfer waiting on the device. 0, or a negative errno from the
	// device (a read interrupted, or an answer refused because the transfer
	// timed out meanwhile: the caller goes on).
	int serve_one();

private:
	vsim::Board &board_;
	int fd_;
	std::vector<std::uint8_t> buf_;
	std::vector<std::uint8_t> out_;
};

} // namespace vguest
