#include "vsim/time_registers.hpp"

#include "vsim/calendar.hpp"

namespace vsim {
namespace {

constexpr std::uint8_t kSecMask = 0x7F, kMinMask = 0x7F, kHour24Mask = 0x3F, kHour12Mask = 0x1F;
constexpr std::uint8_t kWdayMask = 0x07, kDayMask = 0x3F, kMonthMask = 0x1F;
// The chips' calendar repeats every 100 years (25 leap years: 36525 days); two
// of them bring the century bit back too.
constexpr std::uint64_t kTwoCenturiesDays = 2 * 36525;

bool bcd_digits(std::uint8_t v)
{
	return (v & 0x0F) <= 9 && (v >> 4) <= 9;
}

// One step of a BCD counter within its bits: units 9 or above carry into the tens.
std::uint8_t bcd_step(std::uint8_t v, std::uint8_t mask)
{
	return static_cast<std::uint8_t>(((v & 0x0F) >= 9 ? (v & 0xF0) + 0x10 : v + 1) & mask);
}

// One counter of the chain: the bits it owns in its register and its range.
struct Counter {
	std::uint8_t &reg;
	std::uint8_t mask;
	int first, last;

	std::uint8_t value() const { return reg & mask; }
	void set(std::uint8_t v) { reg = static_cast<std::uint8_t>((reg & ~mask) | (v & mask)); }
	std::optional<int> valid() const
	{
		const std::uint8_t v = value();
		if (!bcd_digits(v) || from_bcd(v) < first || from_bcd(v) > last)
			return std::nullopt;
		return from_bcd(v);
	}
	// One step from a value outside the range; true when it rolled over.
	bool step_outside()
	{
		if (value() >= to_bcd(last)) {
			set(to_bcd(first));
			return true;
		}
		set(bcd_step(value(), mask));
		return false;
	}
	// k steps; the carries out. Outside its range it steps one by one (a few
	// hundred steps at most reach the range or roll over), inside by arithmetic.
	std::uint64_t advance(std::uint64_t k)
	{
		std::uint64_t carries = 0;
		for (; k > 0; k--) {
			if (const auto v = valid()) {
				const std::uint64_t length = static_cast<std::uint64_t>(last - first + 1);
				const std::uint64_t pos = static_cast<std::uint64_t>(*v - first) + k % length;
				carries += k / length + pos / length;
				set(to_bcd(first + static_cast<int>(pos % length)));
				return carries;
			}
			carries += step_outside();
		}
		return carries;
	}
};

// 12-hour mode: 12 AM, 1 AM .. 11 AM, 12 PM, 1 PM .. 11 PM, then the day carries.
std::uint64_t advance_hours12(std::uint8_t &reg, std::uint64_t k)
{
	std::uint64_t carries = 0;
	for (; k > 0; k--) {
		const std::uint8_t h = reg & kHour12Mask;
		const bool pm = reg & kHourPm;
		if (bcd_digits(h) && from_bcd(h) >= 1 && from_bcd(h) <= 12) {
			const std::uint64_t pos = static_cast<std::uint64_t>(from_bcd(h) % 12 + (pm ? 12 : 0)) + k % 24;
			carries += k / 24 + pos / 24;
			const int index = static_cast<int>(pos % 24);
			const int hour = index % 12 == 0 ? 12 : index % 12;
			reg = static_cast<std::uint8_t>((reg & ~(kHourPm | kHour12Mask)) | (index >= 12 ? kHourPm : 0) |
							to_bcd(hour));
			return carries;
		}
		// An hour beyond 12 steps to 1; below, as a BCD counter.
		const std::uint8_t next = h >= 0x12 ? 0x01 : bcd_step(h, kHour12Mask);
		reg = static_cast<std::uint8_t>((reg & ~kHour12Mask) | next);
	}
	return carries;
}

int month_length(std::uint8_t month_reg, std::uint8_t year)
{
	static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	const std::uint8_t m = month_reg & kMonthMask;
	if (!bcd_digits(m) || from_bcd(m) < 1 || from_bcd(m) > 12)
		return 31; // no month: the longest
	return from_bcd(m) == 2 && chip_leap_year(year) ? 29 : days[from_bcd(m) - 1];
}

// The month counter steps once; a roll-over carries into the year.
void next_month(TimeRegisters &r, bool century_bit)
{
	if (Counter{r[5], kMonthMask, 1, 12}.advance(1) && Counter{r[6], 0xFF, 0, 99}.advance(1) && century_bit)
		r[5] ^= kMonthCentury;
}

void advance_days(TimeRegisters &r, std::uint64_t days, bool century_bit)
{
	Counter{r[3], kWdayMask, 1, 7}.advance(days);
	Counter day{r[4], kDayMask, 1, 31};
	while (days > 0) {
		day.last = month_length(r[5], r[6]);
		const auto d = day.valid();
		if (!d) {
			days--;
			if (day.step_outside())
				next_month(r, century_bit);
			continue;
		}
		if (Counter{r[5], kMonthMask, 1, 12}.valid() && Counter{r[6], 0xFF, 0, 99}.valid())
			days %= kTwoCenturiesDays;
		const std::uint64_t left = static_cast<std::uint64_t>(day.last - *d);
		if (days <= left) {
			day.set(to_bcd(*d + static_cast<int>(days)));
			return;
		}
		days -= left + 1;
		day.set(0x01);
		next_month(r, century_bit);
	}
}

struct Fields {
	int second, minute, hour, day, month, year;
};

std::optional<Fields> fields(TimeRegisters r, bool century_bit)
{
	const auto sec = Counter{r[0], kSecMask, 0, 59}.valid();
	const auto min = Counter{r[1], kMinMask, 0, 59}.valid();
	std::optional<int> hour;
	if (r[2] & kHour12) {
		if (const auto h = Counter{r[2], kHour12Mask, 1, 12}.valid())
			hour = *h % 12 + ((r[2] & kHourPm) ? 12 : 0);
	} else {
		hour = Counter{r[2], kHour24Mask, 0, 23}.valid();
	}
	const auto day = Counter{r[4], kDayMask, 1, 31}.valid();
	const auto month = Counter{r[5], kMonthMask, 1, 12}.valid();
	const auto year = Counter{r[6], 0xFF, 0, 99}.valid();
	if (!sec || !min || !hour || !day || !month || !year)
		return std::nullopt;
	return Fields{*sec, *min, *hour, *day, *month, 2000 + *year + (century_bit && (r[5] & kMonthCentury) ? 100 : 0)};
}

} // namespace

bool chip_leap_year(std::uint8_t year)
{
	return from_bcd(year) % 4 == 0;
}

void count_seconds(TimeRegisters &r, std::uint64_t seconds, bool century_bit)
{
	if (seconds == 0)
		return;
	std::uint64_t carry = Counter{r[0], kSecMask, 0, 59}.advance(seconds);
	carry = Counter{r[1], kMinMask, 0, 59}.advance(carry);
	carry = (r[2] & kHour12) ? advance_hours12(r[2], carry) : Counter{r[2], kHour24Mask, 0, 23}.advance(carry);
	advance_days(r, carry, century_bit);
}

std::optional<std::int64_t> registers_time(const TimeRegisters &r, bool century_bit)
{
	const auto f = fields(r, century_bit);
	if (!f)
		return std::nullopt;
	// The calendar's own month lengths: the DS3231's 2100-02-29 is no date.
	static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	const int length = f->month == 2 && is_leap_year(f->year) ? 29 : days[f->month - 1];
	if (f->day > length)
		return std::nullopt;
	return seconds_from_civil(f->year, f->month, f->day, f->hour, f->minute, f->second);
}

void set_registers_time(TimeRegisters &r, std::int64_t seconds, bool century_bit)
{
	const CivilTime c = civil_from_seconds(seconds);
	r[0] = static_cast<std::uint8_t>((r[0] & ~kSecMask) | to_bcd(c.second));
	r[1] = static_cast<std::uint8_t>((r[1] & ~kMinMask) | to_bcd(c.minute));
	if (r[2] & kHour12) {
		const int h = c.hour % 12 == 0 ? 12 : c.hour % 12;
		r[2] = static_cast<std::uint8_t>((r[2] & ~(kHourPm | kHour12Mask)) | (c.hour >= 12 ? kHourPm : 0) | to_bcd(h));
	} else {
		r[2] = static_cast<std::uint8_t>((r[2] & ~kHour24Mask) | to_bcd(c.hour));
	}
	r[3] = static_cast<std::uint8_t>((r[3] & ~kWdayMask) | (c.weekday + 1));
	r[4] = static_cast<std::uint8_t>((r[4] & ~kDayMask) | to_bcd(c.day));
	std::uint8_t month = static_cast<std::uint8_t>((r[5] & ~(kMonthMask | kMonthCentury)) | to_bcd(c.month));
	if (century_bit && c.year >= 2100)
		month |= kMonthCentury;
	r[5] = month;
	r[6] = to_bcd(c.year % 100);
}

} // namespace vsim
