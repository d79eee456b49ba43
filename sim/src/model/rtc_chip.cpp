#include "vsim/rtc.hpp"

#include <algorithm>

#include "vsim/faults.hpp"

namespace vsim {

RtcChip::RtcChip(ClockFn clock, const RtcConfig &config, const Faults &faults, std::int64_t last_second)
	: tk_(std::move(clock), std::clamp(config.time, kRtcFirstSecond, last_second), config.running),
	  faults_(faults), last_second_(last_second)
{
}

std::int64_t RtcChip::clamp_time(std::int64_t seconds) const
{
	return std::clamp(seconds, kRtcFirstSecond, last_second_);
}

CivilTime RtcChip::now_civil() const
{
	return civil_from_seconds(tk_.seconds());
}

int RtcChip::century_base(const CivilTime &) const
{
	return 2000;
}

std::int64_t RtcChip::time()
{
	update_oscillator();
	return tk_.seconds();
}

void RtcChip::set_time(std::int64_t seconds)
{
	edit_.reset();
	update_oscillator();
	tk_.set_seconds(clamp_time(seconds));
}

bool RtcChip::oscillator_running()
{
	update_oscillator();
	return tk_.running();
}

bool RtcChip::i2c_start(bool read)
{
	if (faults_.rtc_absent)
		return false;
	commit_edit();
	update_oscillator();
	expect_pointer_ = !read;
	// Both chips copy the time registers into a buffer at the start of a read, so
	// a multi-byte read never tears across a second.
	if (read)
		latched_ = now_civil();
	else
		latched_.reset();
	return true;
}

bool RtcChip::i2c_write(std::uint8_t byte)
{
	update_oscillator();
	if (expect_pointer_) {
		expect_pointer_ = false;
		if (!valid_pointer(byte)) {
			pointer_.reset();
			return false;
		}
		pointer_ = byte;
		return true;
	}
	if (!pointer_)
		return false;
	const bool ok = write_register(*pointer_, byte);
	pointer_ = next_pointer(*pointer_);
	return ok;
}

std::uint8_t RtcChip::i2c_read()
{
	if (!pointer_)
		return 0xFF; // nobody drives the bus
	update_oscillator();
	const std::uint8_t v = read_register(*pointer_);
	pointer_ = next_pointer(*pointer_);
	return v;
}

void RtcChip::i2c_stop()
{
	commit_edit();
	latched_.reset();
	expect_pointer_ = false;
}

std::uint8_t RtcChip::time_register(std::uint8_t reg) const
{
	const CivilTime c = current();
	switch (reg) {
	case 0:
		return to_bcd(c.second);
	case 1:
		return to_bcd(c.minute);
	case 2:
		if (twelve_hour_) {
			const int h12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
			return static_cast<std::uint8_t>(0x40 | (c.hour >= 12 ? 0x20 : 0) | to_bcd(h12));
		}
		return to_bcd(c.hour);
	case 3:
		return static_cast<std::uint8_t>((c.weekday + weekday_offset_) % 7 + 1);
	case 4:
		return to_bcd(c.day);
	case 5:
		return to_bcd(c.month);
	case 6:
		return to_bcd((c.year % 100 + 100) % 100);
	default:
		return 0;
	}
}

CivilTime &RtcChip::edit()
{
	if (!edit_) {
		edit_ = now_civil();
		edit_weekday_ = (edit_->weekday + weekday_offset_) % 7;
	}
	return *edit_;
}

void RtcChip::commit_edit()
{
	if (!edit_)
		return;
	const CivilTime c = *edit_;
	edit_.reset();
	// Registers that are not valid BCD count on from their nibbles (0x5A seconds is
	// 60: the next minute); a date beyond the chip's range is held at its end.
	tk_.set_seconds(clamp_time(seconds_from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second)));
	// Changing the date does not touch the day counter.
	weekday_offset_ = ((edit_weekday_ - now_civil().weekday) % 7 + 7) % 7;
}

void RtcChip::write_time_register(std::uint8_t reg, std::uint8_t value)
{
	CivilTime &c = edit();
	switch (reg) {
	case 0:
		c.second = from_bcd(value & 0x7F);
		break;
	case 1:
		c.minute = from_bcd(value & 0x7F);
		break;
	case 2:
		twelve_hour_ = value & 0x40;
		if (twelve_hour_)
			c.hour = from_bcd(value & 0x1F) % 12 + ((value & 0x20) ? 12 : 0);
		else
			c.hour = from_bcd(value & 0x3F);
		break;
	case 3:
		// A free-running day counter: it keeps what is written and steps at midnight.
		edit_weekday_ = ((value & 0x07) + 6) % 7;
		break;
	case 4:
		c.day = from_bcd(value & 0x3F);
		break;
	case 5:
		c.month = from_bcd(value & 0x1F);
		break;
	case 6:
		c.year = century_base(c) + from_bcd(value);
		break;
	default:
		break;
	}
}

} // namespace vsim
