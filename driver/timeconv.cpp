/* Calendar conversion: seconds since 1970-01-01 00:00:00 UTC to struct tm.
 * Days and years are counted in s32, the target's long, so the host computes
 * exactly what the board does. */
#include <asm/div64.h>
#include "timeconv.h"

#define SECS_PER_HOUR (60 * 60)
#define SECS_PER_DAY (SECS_PER_HOUR * 24)

/* Days before the first of each month; row 1 for leap years, entry 12 the year's length. */
static const unsigned short __mon_yday[2][13] = {
	{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
	{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

static inline int __isleap(s32 year)
{
	return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

/* Floor division. */
static inline s32 math_div(s32 a, s32 b)
{
	return a / b - (a % b < 0);
}

/* Leap years in [y1, y2), negative when y2 < y1. */
static inline s32 leaps_between(s32 y1, s32 y2)
{
	s32 leaps1 = math_div(y1 - 1, 4) - math_div(y1 - 1, 100) + math_div(y1 - 1, 400);
	s32 leaps2 = math_div(y2 - 1, 4) - math_div(y2 - 1, 100) + math_div(y2 - 1, 400);

	return leaps2 - leaps1;
}

static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = do_div(dividend, divisor);
	return dividend;
}

s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	/* Magnitudes in unsigned arithmetic: -dividend would overflow for S64_MIN (and
	 * -divisor for S32_MIN). A quotient beyond s64 (S64_MIN / -1) wraps. */
	u32 abs_divisor = divisor < 0 ? 0u - (u32)divisor : (u32)divisor;
	u32 rem;
	u64 quotient;

	if (dividend < 0) {
		quotient = div_u64_rem(0ull - (u64)dividend, abs_divisor, &rem);
		*remainder = -(s32)rem;
		if (divisor > 0)
			quotient = 0ull - quotient;
	} else {
		quotient = div_u64_rem((u64)dividend, abs_divisor, &rem);
		*remainder = (s32)rem;
		if (divisor < 0)
			quotient = 0ull - quotient;
	}
	return (s64)quotient;
}

void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	s32 days, rem, y;
	const unsigned short *ip;
	int m;

	days = (s32)div_s64_rem(totalsecs, SECS_PER_DAY, &rem);
	rem += offset;
	while (rem < 0) {
		rem += SECS_PER_DAY;
		--days;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		++days;
	}

	result->tm_hour = rem / SECS_PER_HOUR;
	rem %= SECS_PER_HOUR;
	result->tm_min = rem / 60;
	result->tm_sec = rem % 60;

	/* 1970-01-01 was a Thursday. */
	result->tm_wday = (days + 4) % 7;
	if (result->tm_wday < 0)
		result->tm_wday += 7;

	y = 1970;
	while (days < 0 || days >= (__isleap(y) ? 366 : 365)) {
		/* Guess a corrected year, assuming 365 days per year. */
		s32 yg = y + math_div(days, 365);

		days -= (yg - y) * 365 + leaps_between(y, yg);
		y = yg;
	}

	result->tm_year = y - 1900;
	result->tm_yday = days;

	ip = __mon_yday[__isleap(y)];
	for (m = 11; days < ip[m]; m--)
		continue;
	days -= ip[m];
	result->tm_mon = m;
	result->tm_mday = days + 1;
}
