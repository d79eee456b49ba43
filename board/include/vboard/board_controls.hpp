// The simulated board's control files as a ControlDir for the mount.
#pragma once
#include <string>
#include "vboard/control_dir.hpp"

namespace vsim {
class Board;
}

namespace vboard {

class BusTrace;
struct HostFuse;
class LogBuffer;
class ModuleSlot;

// What vumosim adds to the board's own files; each may be null (then its file
// is left out).
struct BoardExtras {
	LogBuffer *kmsg = nullptr; // the kernel log, "kmsg"
	BusTrace *trace = nullptr; // the protocol trace switch, "trace"
	ModuleSlot *module = nullptr; // unloading and loading the module, "module"
	const HostFuse *host_fuse = nullptr; // the mount's host side, a line of "status"
};

// The files of vsim::Board::controls(), each as its record says (a binary one
// with the size of its content). Then "status" (0444), "power" (0200: "cycle"
// power-cycles the controller), "sysclock" (0644: the system clock in seconds
// since 1970, settable) and the extras.
// The board and the extras must outlive the result.
ControlDir board_controls(vsim::Board &board, BoardExtras extras = {});

// The "status" file's text: "key: value" lines (documented in docs/board.md),
// with the mount's own line last when host_fuse is given.
std::string board_status(const vsim::Board &board, const HostFuse *host_fuse = nullptr);

} // namespace vboard
