// Compiled as the module is, against the kernel's headers only.
#include "timeconv.h"
#include "timeconv_probe.hpp"

namespace vumotest {

CalendarFields module_time64_to_tm(long long seconds, int offset)
{
	struct tm tm;

	time64_to_tm(seconds, offset, &tm);
	return {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year, tm.tm_wday, tm.tm_yday};
}

long long module_div_s64_rem(long long dividend, int divisor, int *remainder)
{
	return div_s64_rem(dividend, divisor, remainder);
}

} // namespace vumotest
