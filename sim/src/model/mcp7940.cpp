#include "vsim/faults.hpp"
#include "vsim/rtc.hpp"

namespace vsim {
namespace {

constexpr std::uint8_t kRtcSec = 0x00;
constexpr std::uint8_t kSecSt = 0x80; // oscillator enabled
constexpr std::uint8_t kRtcWkday = 0x03;
constexpr std::uint8_t kWkdayOscrun = 0x20; // read-only, follows ST after ~32 cycles
constexpr std::uint8_t kWkdayPwrfail = 0x10;
constexpr std::uint8_t kWkdayVbaten = 0x08;
constexpr std::uint8_t kRtcMth = 0x05;
constexpr std::uint8_t kMthLpyr = 0x20; // read-only
constexpr std::uint8_t kControl = 0x07;
constexpr std::uint8_t kReserved = 0x09;
constexpr std::uint8_t kTimekeepingEnd = 0x1F; // reads of the time block wrap here to 0x00
constexpr std::uint8_t kSramEnd = 0x5F;	       // nothing is acknowledged beyond
// 32 cycles of 32.768 kHz are ~0.98 ms; the datasheet rounds to 1 ms.
constexpr std::uint64_t kOscrunDelayNs = 1'000'000;

} // namespace

Mcp7940::Mcp7940(ClockFn clock, const RtcConfig &config, const Faults &faults)
	: RtcChip(std::move(clock), config, faults, rtc_last_second(RtcChipKind::Mcp7940)), st_(config.running)
{
	// SRAM content is undefined at power-on; a fixed pattern keeps runs repeatable.
	for (std::size_t i = 0x20; i <= kSramEnd; i++)
		regs_[i] = static_cast<std::uint8_t>(i * 0x3B ^ 0xA5);
	regs_[kControl] = 0x80;
}

void Mcp7940::update_oscillator()
{
	bool run = st_;
	if (faults_.osc_never_starts)
		run = false;
	else if (faults_.osc_never_stops)
		run = st_ || tk_.running();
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
		return st_;
	const bool settled = tk_.clock_ns() - *st_changed_ns_ >= kOscrunDelayNs;
	return st_ ? settled : !settled;
}

std::uint8_t Mcp7940::read_register(std::uint8_t reg)
{
	switch (reg) {
	case kRtcSec:
		return static_cast<std::uint8_t>((st_ ? kSecSt : 0) | time_register(reg));
	case kRtcWkday:
		return static_cast<std::uint8_t>((oscrun() ? kWkdayOscrun : 0) | (pwrfail_ ? kWkdayPwrfail : 0) |
						 (vbaten_ ? kWkdayVbaten : 0) | time_register(reg));
	case kRtcMth:
		return static_cast<std::uint8_t>((is_leap_year(current().year) ? kMthLpyr : 0) | time_register(reg));
	case 0x01:
	case 0x02:
	case 0x04:
	case 0x06:
		return time_register(reg);
	case kReserved:
		return 0;
	default:
		return regs_[reg];
	}
}

bool Mcp7940::write_register(std::uint8_t reg, std::uint8_t value)
{
	switch (reg) {
	case kRtcSec: {
		write_time_register(reg, value);
		const bool st = value & kSecSt;
		if (st != st_) {
			st_ = st;
			st_changed_ns_ = tk_.clock_ns();
		}
		update_oscillator();
		return true;
	}
	case kRtcWkday:
		vbaten_ = value & kWkdayVbaten;
		if (!(value & kWkdayPwrfail))
			pwrfail_ = false; // software can only clear it
		write_time_register(reg, value);
		return true;
	case 0x01:
	case 0x02:
	case 0x04:
	case 0x05:
	case 0x06:
		write_time_register(reg, value);
		return true;
	case kReserved:
		return true;
	default:
		regs_[reg] = value;
		return true;
	}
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
