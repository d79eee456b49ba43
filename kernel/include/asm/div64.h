/* The platform's 64-by-32 division routine. */
#pragma once
#include "../linux/types.h"

extern "C" {
/* Divides *n by base in place and returns the remainder. */
u32 __div64_32(u64 *n, u32 base);
}

#define do_div(n, base) __div64_32(&(n), (base))
