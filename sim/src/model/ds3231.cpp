#include "vsim/faults.hpp"
#include "vsim/rtc.hpp"

namespace vsim {
namespace {

constexpr std::uint8_t kMonth = 0x05;
constexpr std::uint8_t kMonthCentury = 0x80; // toggles when the year rolls from 99 to 00
constexpr std::uint8_t kControl = 0x0E;
constexpr std::uint8_t kStatus = 0x0F;
constexpr std::uint8_t kStatusOsf = 0x80;     // set when the oscillator stopped; write 0 to clear
constexpr std::uint8_t kStatusEn32k = 0x08;
constexpr std::uint8_t kStatusAlarms = 0x03;  // cleared by writing 0, never set by a write
constexpr std::uint8_t kTempMsb = 0x11;
constexpr std::uint8_t kTempLsb = 0x12;
constexpr std::uint8_t kLastRegister = kTempLsb; // the pointer wraps here to 0x00

RtcConfig running_on_vcc(RtcConfig c)
{
	// On main power the oscillator always runs (EOSC only matters on the battery).
	c.running = true;
	return c;
}

} // namespace

Ds3231::Ds3231(ClockFn clock, const RtcConfig &config, const Faults &faults)
	: RtcChip(std::move(clock), running_on_vcc(config), faults, rtc_last_second(RtcChipKind::Ds3231)), osf_(config.osf)
{
	regs_[kControl] = 0x1C;
	regs_[kStatus] = kStatusEn32k;
	regs_[kTempMsb] = 25; // +25.00 C
	regs_[kTempLsb] = 0x00;
}

int Ds3231::century_base(const CivilTime &now) const
{
	return now.year >= 2100 ? 2100 : 2000;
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
	switch (reg) {
	case kMonth: {
		const bool century = current().year >= 2100;
		return static_cast<std::uint8_t>((century ? kMonthCentury : 0) | time_register(reg));
	}
	case kStatus:
		return static_cast<std::uint8_t>((osf_ ? kStatusOsf : 0) | (regs_[kStatus] & (kStatusEn32k | kStatusAlarms)));
	default:
		if (reg <= 0x06)
			return time_register(reg);
		return regs_[reg];
	}
}

bool Ds3231::write_register(std::uint8_t reg, std::uint8_t value)
{
	switch (reg) {
	case kMonth: {
		write_time_register(reg, value & 0x1F);
		CivilTime &c = edit();
		c.year = ((value & kMonthCentury) ? 2100 : 2000) + (c.year % 100 + 100) % 100;
		return true;
	}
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
		if (reg <= 0x06)
			write_time_register(reg, value);
		else
			regs_[reg] = value;
		return true;
	}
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
