// The EABI division helpers the kernel exports to modules on ARM: what a module's
// `/` and `%` on 32-bit values call on an ARMv7-A core without a divide instruction.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <climits>

#include "linux/printk.h"
#include "linux/types.h"
#include "vk/splat.hpp"

namespace fstest {
namespace {

// Finds the kernel's division helpers by symbol name and runs them over tables of operands,
// checking the quotient-only helper and the combined one against the same row. The lookup gives
// null when the library or the symbol is not found, so the tests assert their pointers before
// calling through them. On targets other than ARM the tests skip themselves. The last test divides
// by zero and then collects the reports the kernel queued.
struct DivCase {
	const char *name;
	s32 n, d, quot, rem;
};

struct UDivCase {
	const char *name;
	u32 n, d, quot, rem;
};

// The helpers as a module binds them: from the kernel library's own exports.
template <typename F> F *kernel_export(const char *name)
{
	Dl_info info{};
	// The address of printk identifies the loaded library that contains it, so no library path has
	// to be written here.
	if (!dladdr(reinterpret_cast<void *>(&printk), &info))
		return nullptr;
	// RTLD_NOLOAD only returns a handle to a library that is already loaded; it cannot bring in a
	// second copy with state of its own.
	void *kernel = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
	if (!kernel)
		return nullptr;
	auto *f = reinterpret_cast<F *>(dlsym(kernel, name));
	// This gives back just the reference taken by dlopen above. The library stays mapped because
	// this program already uses it, so the function pointer remains valid.
	dlclose(kernel);
	return f;
}

// The divmod helpers leave the quotient in r0 and the remainder in r1: a 64-bit return.
using SDiv = s32(s32, s32);
using SDivMod = u64(s32, s32);
using UDiv = u32(u32, u32);
using UDivMod = u64(u32, u32);

class SignedDivision : public ::testing::TestWithParam<DivCase> {};

TEST_P(SignedDivision, TruncatesTowardsZero)
{
#if defined(__arm__)
	const auto &c = GetParam();
	auto *idiv = kernel_export<SDiv>("__aeabi_idiv");
	auto *idivmod = kernel_export<SDivMod>("__aeabi_idivmod");
	ASSERT_TRUE(idiv && idivmod) << "the kernel does not export the signed helpers";
	EXPECT_EQ(idiv(c.n, c.d), c.quot);
	u64 qr = idivmod(c.n, c.d);
	// The low word is the quotient and the high word the remainder. For -7 / 2 the result is
	// 0xFFFFFFFFFFFFFFFD: low word -3, high word -1.
	EXPECT_EQ(static_cast<s32>(qr), c.quot);
	EXPECT_EQ(static_cast<s32>(qr >> 32), c.rem);
#else
	GTEST_SKIP() << "this ABI divides in hardware: no helpers";
#endif
}

// The remainder takes the sign of the dividend: 7 / -2 leaves 1, -7 / -2 leaves -1. INT_MIN / -1
// would be 2147483648, which does not fit in 32 signed bits, so INT_MIN is expected back.
INSTANTIATE_TEST_SUITE_P(
	Aeabi, SignedDivision,
	::testing::Values(DivCase{"positive", 7, 2, 3, 1}, DivCase{"negative_dividend", -7, 2, -3, -1},
			  DivCase{"negative_divisor", 7, -2, -3, 1}, DivCase{"both_negative", -7, -2, 3, -1},
			  DivCase{"smaller_dividend", 3, 5, 0, 3}, DivCase{"int_min_by_one", INT_MIN, 1, INT_MIN, 0},
			  DivCase{"int_min_by_minus_one_wraps", INT_MIN, -1, INT_MIN, 0},
			  DivCase{"int_min_by_int_max", INT_MIN, INT_MAX, -1, -1},
			  DivCase{"int_max_by_int_min", INT_MAX, INT_MIN, 0, INT_MAX}),
	[](const auto &info) { return std::string(info.param.name); });

class UnsignedDivision : public ::testing::TestWithParam<UDivCase> {};

TEST_P(UnsignedDivision, UsesAllThirtyTwoBits)
{
#if defined(__arm__)
	const auto &c = GetParam();
	auto *uidiv = kernel_export<UDiv>("__aeabi_uidiv");
	auto *uidivmod = kernel_export<UDivMod>("__aeabi_uidivmod");
	ASSERT_TRUE(uidiv && uidivmod) << "the kernel does not export the unsigned helpers";
	EXPECT_EQ(uidiv(c.n, c.d), c.quot);
	u64 qr = uidivmod(c.n, c.d);
	EXPECT_EQ(static_cast<u32>(qr), c.quot);
	EXPECT_EQ(static_cast<u32>(qr >> 32), c.rem);
#else
	GTEST_SKIP() << "this ABI divides in hardware: no helpers";
#endif
}

// Operands above 0x7FFFFFFF would turn negative in a signed division. UINT_MAX / 0x80000001 must
// give 1, with 4294967295 - 2147483649 = 0x7FFFFFFE left over.
INSTANTIATE_TEST_SUITE_P(
	Aeabi, UnsignedDivision,
	::testing::Values(UDivCase{"small", 1000, 7, 142, 6}, UDivCase{"max_by_one", UINT_MAX, 1, UINT_MAX, 0},
			  UDivCase{"max_by_ten", UINT_MAX, 10, 429496729, 5},
			  UDivCase{"divisor_above_2_31", UINT_MAX, 0x80000001u, 1, 0x7FFFFFFEu},
			  UDivCase{"dividend_below_divisor", 0x80000000u, UINT_MAX, 0, 0x80000000u},
			  UDivCase{"equal", 0xDEADBEEFu, 0xDEADBEEFu, 1, 0}),
	[](const auto &info) { return std::string(info.param.name); });

TEST(Aeabi, DivisionByZeroIsReportedAndGivesZero)
{
#if defined(__arm__)
	auto *uidiv = kernel_export<UDiv>("__aeabi_uidiv");
	auto *idivmod = kernel_export<SDivMod>("__aeabi_idivmod");
	ASSERT_TRUE(uidiv && idivmod);
	EXPECT_EQ(uidiv(5, 0), 0u);
	// Comparing all 64 bits requires both the quotient and the remainder to be zero.
	EXPECT_EQ(idivmod(-5, 0), 0u);
	auto reports = vk::take_splats();
	// One report for each of the two calls, signed and unsigned alike.
	ASSERT_EQ(reports.size(), 2u);
	EXPECT_NE(reports[0].text.find("Division by zero in kernel."), std::string::npos);
#else
	GTEST_SKIP() << "this ABI divides in hardware: no helpers";
#endif
}

} // namespace
} // namespace fstest
