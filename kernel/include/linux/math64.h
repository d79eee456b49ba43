/* 64-by-32 division, as the 32-bit target needs it. */
#pragma once
#include "types.h"
#include "../asm/div64.h"

extern "C" {
u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder);
s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder);
u64 div_u64(u64 dividend, u32 divisor);
s64 div_s64(s64 dividend, s32 divisor);
}
