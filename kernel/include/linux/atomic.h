/* Atomic exchange on plain words, as <linux/atomic.h> offers through asm/cmpxchg.h.
 * Full barriers, like the kernel's value-returning atomics. */
#pragma once

#define cmpxchg(ptr, old, new_)                                                              \
	({                                                                                   \
		__typeof__(*(ptr)) __old = (old);                                            \
		__atomic_compare_exchange_n((ptr), &__old, (new_), false, __ATOMIC_SEQ_CST, \
					    __ATOMIC_SEQ_CST);                               \
		__old;                                                                       \
	})
#define xchg(ptr, v) __atomic_exchange_n((ptr), (v), __ATOMIC_SEQ_CST)
