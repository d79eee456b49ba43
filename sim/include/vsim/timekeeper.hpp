// An RTC's oscillator and divider chain on the emulated clock: it hands out the
// whole seconds that have passed while it ran, so the time registers count them;
// a stopped oscillator keeps the fraction of the second it had reached.
#pragma once
#include <cstdint>
#include "clock.hpp"

namespace vsim {

class Timekeeper {
public:
	Timekeeper(ClockFn clock, bool running);
	// Whole seconds counted since the last call (none while stopped).
	std::uint64_t take_seconds();
	// The divider restarts (the seconds register was written): the next second is
	// a whole second away. Seconds not yet taken are dropped.
	void restart_divider();
	bool running() const { return running_; }
	void set_running(bool running);
	std::uint64_t clock_ns() const { return clock_(); }

private:
	ClockFn clock_;
	std::int64_t second_start_ns_; // running: where the current second began
	std::int64_t phase_ns_ = 0;    // stopped: how far into its second
	std::uint64_t pending_ = 0;	// counted before a stop, not yet taken
	bool running_;
};

} // namespace vsim
