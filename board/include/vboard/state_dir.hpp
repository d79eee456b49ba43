// --state DIR: what the hardware keeps over a power cycle kept over a restart
// of vumosim. The controller's flash (DIR/flash, the whole image) and the
// battery-backed RTC (DIR/rtc: the chip, its registers and the host's time when
// they were saved, so that the chip does on its battery what it would have done
// meanwhile) are saved at a clean stop and loaded at the next start; everything
// else starts from the board file, as without --state. An RTC file of the older
// form "SECONDS SAVED_AT" still loads: the chip is set to the time it had run on to.
#pragma once
#include <string>
#include "vboard/result.hpp"

namespace vsim {
class Board;
}

namespace vboard {

class StateDir {
public:
	// Creates dir (0700) when missing; fails when it cannot be used: not a
	// directory of the caller's alone (another user could plant the files).
	static Result<StateDir> open(std::string dir);

	// Loads what an earlier run saved into the board (before the module sees
	// it); fails naming the file that was refused.
	Result<> load(vsim::Board &board) const;
	// Saves the flash and the RTC.
	Result<> save(const vsim::Board &board) const;

private:
	explicit StateDir(std::string dir) : dir_(std::move(dir)) {}

	std::string dir_;
};

} // namespace vboard
