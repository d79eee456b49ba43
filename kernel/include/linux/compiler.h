/* Compiler helpers. READ_ONCE/WRITE_ONCE are relaxed atomics so that flags the
 * target shares without a lock are no data race for the thread sanitizer. */
#pragma once

#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, val) __atomic_store_n(&(x), (val), __ATOMIC_RELAXED)

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
#define __printf(a, b) __attribute__((format(printf, a, b)))
#define __user
#define __must_check __attribute__((warn_unused_result))
#define barrier() __asm__ __volatile__("" ::: "memory")
