// The simulated board's control files as a ControlDir for the mount.
#pragma once
#include <string>
#include "vboard/control_dir.hpp"

namespace vsim {
class Board;
}

namespace vboard {

class BusTrace;
class LogBuffer;

// What vumosim adds to the board's own files; each may be null (then its file
// is left out).
struct BoardExtras {
	LogBuffer *kmsg = nullptr; // the kernel log, "kmsg"
	BusTrace *trace = nullptr; // the protocol trace switch, "trace"
};

// The files of vsim::Board::controls(), each as its record says (a binary one
// with the size of its content). Then "status" (0444) and the extras.
// The board and the extras must outlive the result.
ControlDir board_controls(vsim::Board &board, BoardExtras extras = {});

// The "status" file's text: "key: value" lines (documented in docs/board.md).
std::string board_status(const vsim::Board &board);

} // namespace vboard
