/* The tick counter. HZ is 1000, so one tick is one millisecond. The counter is as
 * wide as the target's unsigned long (32 bits) and starts 5 minutes before it wraps;
 * compare ticks only with time_after()/time_before(). */
#pragma once
#include "types.h"

#define HZ 1000
#ifdef VK_KBUILD
#include <vks_layout.h>
static_assert(HZ == VKS_HZ, "the module counts in ticks of 1 ms: the kernel must be configured with HZ=1000");
#endif
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))
#define MAX_JIFFY_OFFSET ((unsigned long)(~0U >> 1) - 1)

extern "C" {
unsigned long vk_jiffies(void);
unsigned long msecs_to_jiffies(unsigned int m);
unsigned int jiffies_to_msecs(unsigned long j);
}

/* Always a value in 0 .. 2^32 - 1. */
#define jiffies (vk_jiffies())

/* Wrap-safe comparisons in the target's 32-bit arithmetic. */
#define time_after(a, b) ((s32)((u32)(b) - (u32)(a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((s32)((u32)(a) - (u32)(b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
