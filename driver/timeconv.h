/* Seconds since 1970 to broken-down UTC calendar time. The module's own copies of
 * the kernel's calendar helpers: they bind inside the module (hidden visibility)
 * and are not exported, so the kernel's div_s64_rem stays the kernel's. */
#pragma once
#include <linux/types.h>
#include <linux/time.h>

extern "C" {
/* Truncating division; the remainder takes the dividend's sign. divisor != 0. */
s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder);
}
