/*
 * Turns a nanosecond clock into whole elapsed seconds, handing each out once through take_seconds
 * and carrying the fraction over, even across a stop.
 */
#include "vsim/timekeeper.hpp"

#include <utility>

namespace vsim {
namespace {

constexpr auto kNs = static_cast<std::int64_t>(kNsPerSec);

} // namespace

Timekeeper::Timekeeper(ClockFn clock, bool running)
	: clock_(std::move(clock)), second_start_ns_(static_cast<std::int64_t>(clock_())), running_(running)
{
}

std::uint64_t Timekeeper::take_seconds()
{
	std::uint64_t seconds = pending_;
	pending_ = 0;
	if (running_) {
		const auto now = static_cast<std::int64_t>(clock_());
		// A clock that went back (a test's) counts nothing rather than wrapping.
		const std::int64_t whole = now > second_start_ns_ ? (now - second_start_ns_) / kNs : 0;
		seconds += static_cast<std::uint64_t>(whole);
		// Moves by whole seconds only: after 2.7 s it returns 2 and 0.7 s still counts.
		second_start_ns_ += whole * kNs;
	}
	return seconds;
}

void Timekeeper::restart_divider()
{
	pending_ = 0;
	phase_ns_ = 0;
	second_start_ns_ = static_cast<std::int64_t>(clock_());
}

void Timekeeper::set_running(bool running)
{
	if (running == running_)
		return;
	if (running) {
		// Stopped 0.4 s into a second, it completes that second 0.6 s after resuming.
		second_start_ns_ = static_cast<std::int64_t>(clock_()) - phase_ns_;
	} else {
		// Must run while running_ is still true, or the elapsed seconds would be lost.
		const std::uint64_t counted = take_seconds();
		pending_ = counted;
		const std::int64_t into = static_cast<std::int64_t>(clock_()) - second_start_ns_;
		phase_ns_ = into > 0 ? into : 0;
	}
	running_ = running;
}

} // namespace vsim
