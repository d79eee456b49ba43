// The module's calendar conversion, seen through plain types: the kernel's struct
// tm and the C library's cannot meet in one translation unit.
#pragma once

namespace vumotest {

struct CalendarFields {
	int sec, min, hour, mday, mon;
	long year;
	int wday, yday;
	bool operator==(const CalendarFields &) const = default;
};

CalendarFields module_time64_to_tm(long long seconds, int offset);
long long module_div_s64_rem(long long dividend, int divisor, int *remainder);

} // namespace vumotest
