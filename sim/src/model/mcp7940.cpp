#include <algorithm>

#include "vsim/faults.hpp"
#include "vsim/rtc.hpp"

namespace vsim {
namespace {

constexpr std::uint8_t kRtcSec = 0x00;
constexpr std::uint8_t kSecSt = 0x80; // oscillator enabled
constexpr std::uint8_t kRtcWkday = 0x03;
constexpr std::uint8_t kWkdayOscrun = 0x20; // read-only, follows ST after ~32 cycles
constexpr std::uint8_t kWkdayPwrfail = 0x10; // set by a power failure, cleared by writing 0
constexpr std::uint8_t kWkdayVbaten = 0x08;
constexpr std::uint8_t kRtcMth = 0x05;
constexpr std::uint8_t kMthLpyr = 0x20; // read-only
constexpr std::uint8_t kControl = 0x07;
constexpr std::uint8_t kReserved = 0x09;
constexpr std::uint8_t kPowerDown = 0x18; // power-fail time stamps, read-only
constexpr std::uint8_t kPowerUp = 0x1C;
constexpr std::uint8_t kTimekeepingEnd = 0x1F; // reads of the time block wrap here to 0x00
constexpr std::uint8_t kSramStart = 0x20;
constexpr std::uint8_t kSramEnd = 0x5F; // nothing is acknowledged beyond
// The bits each time register has; the others read 0 (LPYR and OSCRUN are
// derived when read).
constexpr TimeRegisters kImplemented = {0xFF, 0x7F, 0x7F, 0x1F, 0x3F, 0x1F, 0xFF};
// 32 cycles of 32.768 kHz are ~0.98 ms; the datasheet rounds to 1 ms.
constexpr std::uint64_t kOscrunDelayNs = 1'000'000;

} // namespace

Mcp7940::Mcp7940(ClockFn clock, const RtcConfig &config, const Faults &faults)
	: RtcChip(std::move(clock), config, faults)
{
	power_on_reset();
	set_registers_time(time_, config.time, false);
	if (config.running)
		time_[kRtcSec] |= kSecSt;
}

void Mcp7940::power_on_reset()
{
	time_ = {0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00};
	regs_.fill(0);
	// SRAM content is undefined at power-on; a fixed pattern keeps runs repeatable.
	for (std::size_t i = kSramStart; i <= kSramEnd; i++)
		regs_[i] = static_cast<std::uint8_t>(i * 0x3B ^ 0xA5);
	regs_[kControl] = 0x80;
	st_changed_ns_.reset();
}

void Mcp7940::update_oscillator()
{
	bool run = st();
	if (faults_.osc_never_starts)
		run = false;
	else if (faults_.osc_never_stops)
		run = run || tk_.running();
	tk_.set_running(run);
}

bool Mcp7940::oscrun()
{
	update_oscillator();
	if (faults_.osc_never_starts)
		return false;
	if (faults_.osc_never_stops && tk_.running())
		return true;
	if (!st_changed_ns_)
		return st();
	const bool settled = tk_.clock_ns() - *st_changed_ns_ >= kOscrunDelayNs;
	return st() ? settled : !settled;
}

std::uint8_t Mcp7940::read_register(std::uint8_t reg)
{
	switch (reg) {
	case kRtcWkday:
		return static_cast<std::uint8_t>((oscrun() ? kWkdayOscrun : 0) | time_[reg]);
	case kRtcMth:
		return static_cast<std::uint8_t>((chip_leap_year(time_[6]) ? kMthLpyr : 0) | time_[reg]);
	case kReserved:
		return 0;
	default:
		return reg < time_.size() ? time_[reg] : regs_[reg];
	}
}

bool Mcp7940::write_register(std::uint8_t reg, std::uint8_t value)
{
	switch (reg) {
	case kRtcSec: {
		catch_up();
		if ((value & kSecSt) != (time_[reg] & kSecSt))
			st_changed_ns_ = tk_.clock_ns();
		time_[reg] = value;
		tk_.restart_divider();
		update_oscillator();
		return true;
	}
	case kRtcWkday: {
		// PWRFAIL can only be cleared, and clearing it clears the time stamps.
		const std::uint8_t pwrfail = time_[reg] & value & kWkdayPwrfail;
		if ((time_[reg] & kWkdayPwrfail) && !pwrfail)
			std::fill(regs_.begin() + kPowerDown, regs_.begin() + kTimekeepingEnd + 1, 0);
		time_[reg] = static_cast<std::uint8_t>((value & (kWkdayVbaten | 0x07)) | pwrfail);
		return true;
	}
	case kReserved:
		return true;
	default:
		if (reg < time_.size())
			time_[reg] = value & kImplemented[reg];
		else if (reg < kPowerDown || reg > kTimekeepingEnd)
			regs_[reg] = value;
		return true;
	}
}

void Mcp7940::stamp(std::uint8_t reg)
{
	regs_[reg] = time_[1];
	regs_[reg + 1] = time_[2];
	regs_[reg + 2] = time_[4];
	regs_[reg + 3] = static_cast<std::uint8_t>((time_[3] & 0x07) << 5 | time_[5]);
}

bool Mcp7940::restore(std::span<const std::uint8_t> saved, std::uint64_t seconds_off)
{
	if (saved.size() != register_count())
		return false;
	if (!(saved[kRtcWkday] & kWkdayVbaten)) {
		// Without the battery switch-over the chip was unpowered.
		power_on_reset();
	} else {
		std::copy(saved.begin(), saved.end(), regs_.begin());
		for (std::size_t i = 0; i < time_.size(); i++)
			time_[i] = saved[i] & kImplemented[i];
		st_changed_ns_.reset();
		stamp(kPowerDown);
		if (st() && !faults_.osc_never_starts)
			count_seconds(time_, seconds_off, false);
		stamp(kPowerUp);
		time_[kRtcWkday] |= kWkdayPwrfail;
	}
	tk_.restart_divider();
	update_oscillator();
	(void)tk_.take_seconds();
	return true;
}

std::optional<std::uint8_t> Mcp7940::next_pointer(std::uint8_t reg) const
{
	if (reg == kTimekeepingEnd)
		return 0x00;
	if (reg >= kSramEnd)
		return std::nullopt;
	return static_cast<std::uint8_t>(reg + 1);
}

bool Mcp7940::valid_pointer(std::uint8_t reg) const
{
	return reg <= kSramEnd;
}

} // namespace vsim
