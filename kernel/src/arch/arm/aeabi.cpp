// The ARM EABI's 32-bit division helpers, exported to modules as the ARM kernel
// exports them: an ARMv7-A core may have no divide instruction, so the compiler
// calls these for every `/` and `%` on 32-bit values. The 64-bit ones
// (__aeabi_uldivmod, __aeabi_ldivmod) are not exported, as on the target: modules
// divide 64-bit values with do_div and div_u64.
#if defined(__arm__)
#include "linux/types.h"
#include "vk/splat.hpp"

namespace {

struct QuotRem {
	u32 quot;
	u32 rem;
};

// Bit by bit, so that the compiler calls no helper here (libgcc's are hidden
// in this library and could not be re-exported).
QuotRem udivmod(u32 n, u32 d)
{
	if (d == 0) {
		vk::report_splat("misuse", "Division by zero in kernel.\n");
		return {0, 0};
	}
	u32 quot = 0;
	u64 rem = 0;  // wider than u32: with d above 2^31 the shifted remainder needs bit 32
	for (int bit = 31; bit >= 0; --bit) {
		rem = (rem << 1) | ((n >> bit) & 1u);
		if (rem >= d) {
			rem -= d;
			quot |= 1u << bit;
		}
	}
	return {quot, static_cast<u32>(rem)};
}

u32 magnitude(s32 v) { return v < 0 ? 0u - static_cast<u32>(v) : static_cast<u32>(v); }

// The quotient truncates towards zero and the remainder takes the dividend's sign;
// INT_MIN / -1 wraps to INT_MIN as the hardware's sdiv does.
QuotRem sdivmod(s32 n, s32 d)
{
	QuotRem r = udivmod(magnitude(n), magnitude(d));
	if ((n < 0) != (d < 0))
		r.quot = 0u - r.quot;
	if (n < 0)
		r.rem = 0u - r.rem;
	return r;
}

// The AAPCS returns a 64-bit value in r0 (low word) and r1: the quotient and the
// remainder exactly where the divmod helpers must leave them.
u64 pack(QuotRem r) { return static_cast<u64>(r.rem) << 32 | r.quot; }

} // namespace

#define VK_EXPORT extern "C" __attribute__((visibility("default")))

VK_EXPORT u32 __aeabi_uidiv(u32 n, u32 d) { return udivmod(n, d).quot; }
VK_EXPORT s32 __aeabi_idiv(s32 n, s32 d) { return static_cast<s32>(sdivmod(n, d).quot); }
VK_EXPORT u64 __aeabi_uidivmod(u32 n, u32 d) { return pack(udivmod(n, d)); }
VK_EXPORT u64 __aeabi_idivmod(s32 n, s32 d) { return pack(sdivmod(n, d)); }
#endif
