/* Binary-coded decimal, one decimal digit per nibble, as RTC chips keep the time.
 * Neither checks its input: a nibble above 9 or a value above 99 gives garbage. */
#pragma once
#include "types.h"

static inline unsigned bcd2bin(u8 val)
{
	return (val & 0x0Fu) + (val >> 4) * 10u;
}

static inline u8 bin2bcd(unsigned val)
{
	return (u8)(((val / 10u) << 4) + val % 10u);
}
