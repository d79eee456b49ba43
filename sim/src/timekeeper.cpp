/*
 * Keeps a settable clock as a base time plus, while running, the nanoseconds clock_ has advanced
 * since a reference reading.
 */
#include "vsim/timekeeper.hpp"

#include <utility>

namespace vsim {

Timekeeper::Timekeeper(ClockFn clock, std::int64_t seconds, bool running)
	: clock_(std::move(clock)), base_ns_(seconds * static_cast<std::int64_t>(kNsPerSec)), ref_ns_(clock_()),
	  running_(running)
{
}

std::int64_t Timekeeper::chip_ns() const
{
	if (!running_)
		return base_ns_;
	return base_ns_ + static_cast<std::int64_t>(clock_() - ref_ns_);
}

std::int64_t Timekeeper::seconds() const
{
	const std::int64_t ns = chip_ns();
	const std::int64_t s = static_cast<std::int64_t>(kNsPerSec);
	// Rounds down below zero, where plain division would truncate: -1 ns gives -1, not 0.
	return ns >= 0 ? ns / s : -((-ns + s - 1) / s);
}

void Timekeeper::set_seconds(std::int64_t seconds)
{
	base_ns_ = seconds * static_cast<std::int64_t>(kNsPerSec);
	ref_ns_ = clock_();
}

void Timekeeper::set_running(bool running)
{
	if (running == running_)
		return;
	// Must come first: chip_ns() still needs the old reference and running state.
	base_ns_ = chip_ns();
	ref_ns_ = clock_();
	running_ = running;
}

} // namespace vsim
