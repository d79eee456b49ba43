// The simulated board's control files as a ControlDir for the mount.
#pragma once
#include "vboard/control_dir.hpp"

namespace vsim {
class Board;
}

namespace vboard {

// The files of vsim::Board::control_names(): writable ones 0644, the others 0444;
// "flash" is binary with the flash's size. The board must outlive the result.
ControlDir board_controls(vsim::Board &board);

} // namespace vboard
