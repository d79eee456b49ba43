/* The system wall clock (emulated; never the host's unless the board says so). */
#pragma once
#include "types.h"

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

extern "C" {
time64_t ktime_get_real_seconds(void);
void ktime_get_real_ts64(struct timespec64 *ts);
int do_settimeofday64(const struct timespec64 *ts);
/* Seconds since 1970 of a Gregorian UTC date; mon is 1..12. */
time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour, unsigned int min,
		  unsigned int sec);
}
