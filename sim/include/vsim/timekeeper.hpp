// An RTC's time as an offset from the emulated clock, the way a crystal keeps it:
// it moves with the clock while the oscillator runs and stands while it is stopped.
#pragma once
#include <cstdint>
#include "clock.hpp"

namespace vsim {

class Timekeeper {
public:
	Timekeeper(ClockFn clock, std::int64_t seconds, bool running);
	std::int64_t seconds() const;
	// Sets the time; the divider restarts, so the next second is a whole second away.
	void set_seconds(std::int64_t seconds);
	bool running() const { return running_; }
	void set_running(bool running);
	std::uint64_t clock_ns() const { return clock_(); }

private:
	std::int64_t chip_ns() const;
	ClockFn clock_;
	std::int64_t base_ns_; // chip time at ref_ns_, nanoseconds since 1970
	std::uint64_t ref_ns_;
	bool running_;
};

} // namespace vsim
