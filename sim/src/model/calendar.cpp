/*
 * Converts between seconds since 1970 and calendar dates in the Gregorian calendar, without time
 * zones. Both directions count years from March, which puts the leap day last, and work in
 * 400-year eras of 146097 days.
 */
#include "vsim/calendar.hpp"

#include <algorithm>

namespace vsim {
namespace {

// Days since 1970-01-01 of a civil date; eras of 400 years make it exact for any year.
std::int64_t days_from_civil(std::int64_t y, int m, int d)
{
	y -= m <= 2;
	const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
	const std::int64_t yoe = y - era * 400;
	// Day of the March-based year: 1 March gives 0 and 1 April gives 31.
	const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + doe - 719468;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
	// Rounds down where C++ rounds towards zero, so second -1 falls on day -1 at 23:59:59.
	return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

bool is_leap_year(int year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

CivilTime civil_from_seconds(std::int64_t t)
{
	const std::int64_t days = floor_div(t, 86400);
	const std::int64_t rest = t - days * 86400;
	const std::int64_t z = days + 719468;
	const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
	const std::int64_t doe = z - era * 146097;
	// Takes out the leap days first, so that dividing by 365 gives a year from 0 to 399.
	const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	const std::int64_t mp = (5 * doy + 2) / 153;
	const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
	const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
	const std::int64_t y = yoe + era * 400 + (m <= 2);
	CivilTime c{};
	c.year = static_cast<int>(y);
	c.month = m;
	c.day = d;
	c.hour = static_cast<int>(rest / 3600);
	c.minute = static_cast<int>(rest / 60 % 60);
	c.second = static_cast<int>(rest % 60);
	// 1970-01-01 was a Thursday.
	c.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
	return c;
}

std::int64_t seconds_from_civil(int year, int month, int day, int hour, int minute, int second)
{
	// Only the month is clamped. The other fields simply add up, so day 0 is the last day of the
	// previous month.
	month = std::clamp(month, 1, 12);
	return days_from_civil(year, month, 1) * 86400 + (static_cast<std::int64_t>(day) - 1) * 86400 +
	       static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 + second;
}

} // namespace vsim
