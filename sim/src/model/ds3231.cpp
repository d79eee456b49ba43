#include <algorithm>

#include "vsim/faults.hpp"
#include "vsim/rtc.hpp"

namespace vsim {
namespace {

constexpr std::uint8_t kControl = 0x0E;
constexpr std::uint8_t kControlEosc = 0x80;   // stops the oscillator while on the battery
constexpr std::uint8_t kStatus = 0x0F;
constexpr std::uint8_t kStatusOsf = 0x80;     // set when the oscillator stopped; write 0 to clear
constexpr std::uint8_t kStatusEn32k = 0x08;
constexpr std::uint8_t kStatusAlarms = 0x03;  // cleared by writing 0, never set by a write
constexpr std::uint8_t kTempMsb = 0x11;
constexpr std::uint8_t kTempLsb = 0x12;
constexpr std::uint8_t kLastRegister = kTempLsb; // the pointer wraps here to 0x00
// The bits each time register has; the others read 0. Month bit 7 is the century.
constexpr TimeRegisters kImplemented = {0x7F, 0x7F, 0x7F, 0x07, 0x3F, 0x9F, 0xFF};

RtcConfig running_on_vcc(RtcConfig c)
{
	// On main power the oscillator always runs (EOSC only matters on the battery).
	c.running = true;
	return c;
}

} // namespace

Ds3231::Ds3231(ClockFn clock, const RtcConfig &config, const Faults &faults)
	: RtcChip(std::move(clock), running_on_vcc(config), faults), osf_(config.osf)
{
	set_registers_time(time_, config.time, true);
	regs_[kControl] = 0x1C;
	regs_[kStatus] = kStatusEn32k;
	regs_[kTempMsb] = 25; // +25.00 C
	regs_[kTempLsb] = 0x00;
}

void Ds3231::update_oscillator()
{
	const bool run = !faults_.osc_never_starts;
	if (!run)
		osf_ = true;
	tk_.set_running(run);
}

std::uint8_t Ds3231::read_register(std::uint8_t reg)
{
	if (reg < time_.size())
		return time_[reg];
	if (reg == kStatus)
		return static_cast<std::uint8_t>((osf_ ? kStatusOsf : 0) | (regs_[kStatus] & (kStatusEn32k | kStatusAlarms)));
	return regs_[reg];
}

bool Ds3231::write_register(std::uint8_t reg, std::uint8_t value)
{
	switch (reg) {
	case 0x00:
		// Writing the seconds resets the countdown chain.
		catch_up();
		time_[reg] = value & kImplemented[reg];
		tk_.restart_divider();
		return true;
	case kStatus: {
		// Writing 1 to OSF has no effect.
		if (!(value & kStatusOsf) && !faults_.osc_never_starts)
			osf_ = false;
		const std::uint8_t alarms = regs_[kStatus] & value & kStatusAlarms;
		regs_[kStatus] = static_cast<std::uint8_t>((value & kStatusEn32k) | alarms);
		return true;
	}
	case kTempMsb:
	case kTempLsb:
		return true; // read-only
	default:
		if (reg < time_.size())
			time_[reg] = value & kImplemented[reg];
		else
			regs_[reg] = value;
		return true;
	}
}

bool Ds3231::restore(std::span<const std::uint8_t> saved, std::uint64_t seconds_off)
{
	if (saved.size() != register_count())
		return false;
	for (std::size_t i = 0; i < time_.size(); i++)
		time_[i] = saved[i] & kImplemented[i];
	std::copy(saved.begin() + time_.size(), saved.begin() + kTempMsb, regs_.begin() + time_.size());
	regs_[kStatus] = saved[kStatus] & (kStatusEn32k | kStatusAlarms);
	osf_ = saved[kStatus] & kStatusOsf;
	if (regs_[kControl] & kControlEosc)
		osf_ = true; // stopped on the battery: the time stands
	else
		count_seconds(time_, seconds_off, true);
	tk_.restart_divider();
	update_oscillator();
	return true;
}

std::optional<std::uint8_t> Ds3231::next_pointer(std::uint8_t reg) const
{
	return reg >= kLastRegister ? 0 : static_cast<std::uint8_t>(reg + 1);
}

bool Ds3231::valid_pointer(std::uint8_t reg) const
{
	return reg <= kLastRegister;
}

} // namespace vsim
