/* Common kernel helpers: formatting, number parsing, min/max, container_of. */
#pragma once
#include "types.h"
#include "compiler.h"
#include "errno.h"
#include "printk.h"
#include "string.h"

/* The kernel's own formatter, with its rules (no %n, %p as a plain pointer, "(null)", ...).
 * snprintf and vsnprintf return the length they would have written. In the emulated kernel
 * it is exported as __vk_*, so that it never stands in for the C library's sprintf in the
 * host process; a module's sprintf is renamed to it here. */
#if __STDC_HOSTED__
#include <stdio.h>
extern "C" {
__printf(2, 3) int __vk_sprintf(char *buf, const char *fmt, ...);
__printf(3, 4) int __vk_snprintf(char *buf, size_t size, const char *fmt, ...);
__printf(3, 0) int __vk_vsnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list args);
}
#elif defined(VK_KBUILD)
extern "C" {
__printf(2, 3) int sprintf(char *buf, const char *fmt, ...);
__printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...);
__printf(3, 0) int vsnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list args);
}
#else
extern "C" {
__printf(2, 3) int sprintf(char *buf, const char *fmt, ...) __asm__("__vk_sprintf");
__printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...) __asm__("__vk_snprintf");
__printf(3, 0) int vsnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list args)
	__asm__("__vk_vsnprintf");
}
#endif

extern "C" {
/* The characters written, not counting the NUL (at most size - 1; 0 when size is 0). */
__printf(3, 4) int scnprintf(char *buf, size_t size, const char *fmt, ...);
__printf(3, 0) int vscnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list args);
/* 0 on success, -EINVAL for malformed text, -ERANGE when out of range. One trailing
 * newline is accepted. */
int kstrtoll(const char *s, unsigned int base, long long *res);
int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
int kstrtol(const char *s, unsigned int base, long *res);
int kstrtoul(const char *s, unsigned int base, unsigned long *res);
int kstrtoint(const char *s, unsigned int base, int *res);
int kstrtouint(const char *s, unsigned int base, unsigned int *res);
}

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define container_of(ptr, type, member) ((type *)((char *)(ptr) - __builtin_offsetof(type, member)))
#define min(a, b) ((a) < (b) ? (a) : (b))
#define max(a, b) ((a) > (b) ? (a) : (b))
#define min_t(t, a, b) ((t)(a) < (t)(b) ? (t)(a) : (t)(b))
#define max_t(t, a, b) ((t)(a) > (t)(b) ? (t)(a) : (t)(b))
#define clamp_t(t, v, lo, hi) min_t(t, max_t(t, v, lo), hi)
#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
#ifndef INT_MAX /* host code may have <limits.h> already: same values */
#define INT_MAX ((int)(~0U >> 1))
#endif
#ifndef INT_MIN
#define INT_MIN (-INT_MAX - 1)
#endif
#ifndef UINT_MAX
#define UINT_MAX (~0U)
#endif
#ifndef LONG_MAX
#define LONG_MAX ((long)(~0UL >> 1))
#endif
#ifndef LLONG_MAX
#define LLONG_MAX ((long long)(~0ULL >> 1))
#endif
#ifndef LLONG_MIN
#define LLONG_MIN (-LLONG_MAX - 1)
#endif

/* A kernel warning: logs a splat with the caller's location, returns the condition. */
extern "C" void __vk_warn(const char *file, int line, const char *cond);
#define WARN_ON(cond) ({ bool __c = !!(cond); if (unlikely(__c)) __vk_warn(__FILE__, __LINE__, #cond); unlikely(__c); })
