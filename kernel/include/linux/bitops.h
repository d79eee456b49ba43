/* Atomic bit operations on an unsigned long, as <linux/bitops.h>. */
#pragma once

/* Bits are numbered from 0 within one word: nr must be below the width of unsigned long, since
   addr is never advanced to a later word. */
#define BIT(nr) (1UL << (nr))

static inline void set_bit(int nr, volatile unsigned long *addr)
{
	__atomic_fetch_or(addr, BIT(nr), __ATOMIC_SEQ_CST);
}

static inline void clear_bit(int nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(addr, ~BIT(nr), __ATOMIC_SEQ_CST);
}

static inline int test_bit(int nr, const volatile unsigned long *addr)
{
	return (__atomic_load_n(addr, __ATOMIC_RELAXED) >> nr) & 1;
}

/* Returns the bit's previous value, so exactly one of several callers racing to set a clear bit
   gets 0. */
static inline int test_and_set_bit(int nr, volatile unsigned long *addr)
{
	return (__atomic_fetch_or(addr, BIT(nr), __ATOMIC_SEQ_CST) >> nr) & 1;
}
