/* Broken-down calendar time. Not for host code that also sees the C library's
 * <time.h>: both define struct tm. */
#pragma once
#include "types.h"
#include "time64.h"

/* UTC calendar fields, as the kernel keeps them. */
struct tm {
	int tm_sec;   /* 0-59 */
	int tm_min;   /* 0-59 */
	int tm_hour;  /* 0-23 */
	int tm_mday;  /* 1-31 */
	int tm_mon;   /* 0-11, 0 = January */
	long tm_year; /* years since 1900 */
	int tm_wday;  /* 0-6, 0 = Sunday */
	int tm_yday;  /* 0-365, 0 = 1 January */
};

extern "C" {
/* Seconds since 1970 plus offset seconds into calendar fields. */
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);
}
