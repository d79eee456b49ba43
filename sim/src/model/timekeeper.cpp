#include "vsim/timekeeper.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace vsim {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNs = static_cast<std::int64_t>(kNsPerSec);

// Seconds as nanoseconds, saturated at what 64 bits hold (years about 1678..2262).
std::int64_t to_ns(std::int64_t seconds)
{
	return std::clamp(seconds, -kMax / kNs, kMax / kNs) * kNs;
}

} // namespace

Timekeeper::Timekeeper(ClockFn clock, std::int64_t seconds, bool running)
	: clock_(std::move(clock)), base_ns_(to_ns(seconds)), ref_ns_(clock_()), running_(running)
{
}

std::int64_t Timekeeper::chip_ns() const
{
	if (!running_)
		return base_ns_;
	const std::uint64_t elapsed = clock_() - ref_ns_;
	// Saturates rather than wraps, however long the clock has run.
	if (base_ns_ >= 0 ? elapsed > static_cast<std::uint64_t>(kMax - base_ns_) : elapsed > static_cast<std::uint64_t>(kMax))
		return kMax;
	return base_ns_ + static_cast<std::int64_t>(elapsed);
}

std::int64_t Timekeeper::seconds() const
{
	const std::int64_t ns = chip_ns();
	return ns / kNs - (ns % kNs < 0); // rounded down before 1970 too
}

void Timekeeper::set_seconds(std::int64_t seconds)
{
	base_ns_ = to_ns(seconds);
	ref_ns_ = clock_();
}

void Timekeeper::set_running(bool running)
{
	if (running == running_)
		return;
	base_ns_ = chip_ns();
	ref_ns_ = clock_();
	running_ = running;
}

} // namespace vsim
