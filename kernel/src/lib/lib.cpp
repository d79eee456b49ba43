// Library functions the kernel exports: number parsing with the kernel's kstrto*
// rules, 64-by-32 division and the WARN_ON report.
#include <string>

#include "vk/splat.hpp"
#include "linux/kernel.h"
#include "linux/math64.h"

// Turns text into integers for the exported kstrto* calls, and supplies small division helpers and
// a warning report. fixup_radix settles the base, parse_integer counts digits and accumulates the
// value, and kstrtoull_plain then rejects overflow, missing digits and trailing text. The signed
// and narrower conversions add their range checks on top. Parsers return 0 or a negative error,
// and *res is written only on success.
#define VK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr unsigned overflow_flag = 1u << 31;

char lower(char c) { return static_cast<char>(c | 0x20); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f'); }

// Base 0 picks 16 for "0x" followed by a hex digit, 8 for a leading 0, else 10.
// With base 16 a "0x" prefix is skipped.
const char *fixup_radix(const char *s, unsigned *base)
{
	if (*base == 0) {
		// The tests stop at the NUL, so a short string is not read past its end. "0xg" picks base
		// 8, parses the 0 and is then refused at the x.
		if (s[0] == '0') {
			*base = (lower(s[1]) == 'x' && is_hex(s[2])) ? 16 : 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && lower(s[1]) == 'x')
		s += 2;
	return s;
}

// Digits consumed, with overflow_flag set when the value did not fit.
unsigned parse_integer(const char *s, unsigned base, unsigned long long *res)
{
	unsigned long long r = 0;
	unsigned n = 0;
	bool overflow = false;
	for (;; ++s, ++n) {
		char c = *s;
		unsigned val;
		if (c >= '0' && c <= '9')
			val = static_cast<unsigned>(c - '0');
		else if (lower(c) >= 'a' && lower(c) <= 'f')
			val = static_cast<unsigned>(lower(c) - 'a' + 10);
		else
			break;
		if (val >= base)
			break;
		// Tests r * base + val without computing it. In base 10 with r = 1844674407370955161, a
		// next digit of 5 gives exactly the 64-bit maximum and passes, while 6 lowers the limit to
		// ...160 and overflows.
		if (r > (~0ULL - val) / base)
			overflow = true;
		r = r * base + val;
	}
	*res = r;
	return n | (overflow ? overflow_flag : 0);
}

int kstrtoull_plain(const char *s, unsigned base, unsigned long long *res)
{
	unsigned long long v;
	s = fixup_radix(s, &base);
	unsigned rv = parse_integer(s, base, &v);
	if (rv & overflow_flag)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = v;
	return 0;
}

} // namespace

VK_EXPORT int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return kstrtoull_plain(s, base, res);
}

VK_EXPORT int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long tmp;
	if (s[0] == '-') {
		// Bypasses kstrtoull, which would accept a second sign as in "-+5".
		int rv = kstrtoull_plain(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		// A magnitude of 2^63 negates to the lowest long long and passes; 2^63 + 1 wraps to 2^63 -
		// 1, which is positive, and is refused.
		if (static_cast<long long>(0ULL - tmp) > 0)
			return -ERANGE;
		*res = static_cast<long long>(0ULL - tmp);
	} else {
		int rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if (static_cast<long long>(tmp) < 0)
			return -ERANGE;
		*res = static_cast<long long>(tmp);
	}
	return 0;
}

namespace {

// The narrower conversions parse at full width, then refuse what does not fit.
template <class T, class Wide, int (*parse)(const char *, unsigned int, Wide *)>
int narrowed(const char *s, unsigned int base, T *res)
{
	Wide tmp;
	int rv = parse(s, base, &tmp);
	if (rv < 0)
		return rv;
	// For int, 2147483648 casts to -2147483648, differs from the wide value and gives -ERANGE.
	if (tmp != static_cast<T>(tmp))
		return -ERANGE;
	*res = static_cast<T>(tmp);
	return 0;
}

} // namespace

VK_EXPORT int kstrtol(const char *s, unsigned int base, long *res)
{
	return narrowed<long, long long, kstrtoll>(s, base, res);
}

VK_EXPORT int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return narrowed<unsigned long, unsigned long long, kstrtoull>(s, base, res);
}

VK_EXPORT int kstrtoint(const char *s, unsigned int base, int *res)
{
	return narrowed<int, long long, kstrtoll>(s, base, res);
}

VK_EXPORT int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	return narrowed<unsigned int, unsigned long long, kstrtoull>(s, base, res);
}

VK_EXPORT u32 __div64_32(u64 *n, u32 base)
{
	// Taken before the quotient overwrites *n. The base must not be 0.
	u32 rem = static_cast<u32>(*n % base);
	*n /= base;
	return rem;
}

VK_EXPORT u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = static_cast<u32>(dividend % divisor);
	return dividend / divisor;
}

// Division truncates toward zero, so the remainder takes the dividend's sign: -7 by 2 gives -3 and
// -1.
VK_EXPORT s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	*remainder = static_cast<s32>(dividend % divisor);
	return dividend / divisor;
}

VK_EXPORT u64 div_u64(u64 dividend, u32 divisor) { return dividend / divisor; }
VK_EXPORT s64 div_s64(s64 dividend, s32 divisor) { return dividend / divisor; }

VK_EXPORT void __vk_warn(const char *file, int line, const char *cond)
{
	vk::report_splat("warn", "WARNING: at " + std::string(file) + ":" + std::to_string(line) + " (" +
					 std::string(cond) + ")\n");
}
