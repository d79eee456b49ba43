// The kernel's formatter: the C library's snprintf is the oracle where C and the kernel agree,
// whole and truncated; the kernel's own rules are checked by their expected text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>

#include "vk/splat.hpp"
#include "linux/kernel.h"

namespace fstest {
namespace {

using Format = int (*)(char *buf, size_t size);

// Pairs the two formatters as callbacks that take only a buffer and a size, so one set of
// arguments can be run at several sizes and the results compared byte for byte. Formats on which
// they differ go through a helper that returns the text as a string, to be checked against
// literals. Warnings are recorded as splats, which the later tests take to check that exactly the
// expected calls warned.
struct OracleCase {
	const char *name;
	Format kernel;
	Format c;
};

// The lambdas capture nothing, so they convert to plain Format pointers, and the arguments cannot
// be local variables. At least one argument is needed after the format, which is why the plain
// text case carries a "%s".
#define BOTH(fmt, ...)                                                                               \
	OracleCase                                                                                   \
	{                                                                                            \
		fmt, [](char *b, size_t n) { return __vk_snprintf(b, n, fmt, __VA_ARGS__); },        \
			[](char *b, size_t n) { return std::snprintf(b, n, fmt, __VA_ARGS__); }      \
	}

// Only formats with the same result in both belong here. "%.0d" of 0, for one, is empty in C but
// "0" in the kernel, so it is in the table further down.
const OracleCase oracle_cases[] = {
	BOTH("%d", 0), BOTH("%d", -1), BOTH("%d|%d", INT_MIN, INT_MAX), BOTH("%i", 42),
	BOTH("%u", UINT_MAX), BOTH("%x", 0xdeadbeefu), BOTH("%X", 0xdeadbeefu), BOTH("%o", 8u),
	BOTH("%5d|", 42), BOTH("%-5d|", 42), BOTH("%05d", -42), BOTH("%+d %+d", 5, -5), BOTH("% d", 5),
	BOTH("%-+6d|", 7), BOTH("%.3d", 7), BOTH("%8.3d|", -7), BOTH("%-8.3d|", -7), BOTH("%2d", 100),
	BOTH("%#x %#X", 255u, 255u), BOTH("%#o", 8u), BOTH("%#10x|", 255u), BOTH("%#010x", 255u),
	BOTH("%-#10x|", 255u),
	BOTH("%hhd", 300), BOTH("%hhu", -1), BOTH("%02hhX", 0xab), BOTH("%hd", 70000), BOTH("%hu", -1),
	BOTH("%ld|%ld", LONG_MIN, LONG_MAX), BOTH("%lu", ULONG_MAX), BOTH("%lx", 0x80000000ul),
	BOTH("%lld|%lld", LLONG_MIN, LLONG_MAX), BOTH("%llu", ULLONG_MAX), BOTH("%llX", 0x123456789abcdefull),
	BOTH("%llo", ULLONG_MAX), BOTH("%20llu|", 4294967296ull),
	BOTH("%zu", SIZE_MAX), BOTH("%zd", static_cast<ssize_t>(-1)), BOTH("%td", static_cast<ptrdiff_t>(-3)),
	BOTH("%c", 'A'), BOTH("%3c|%-3c|", 'x', 'y'), BOTH("%c", 0xe9),
	BOTH("%s", "abc"), BOTH("%5s|%-5s|", "ab", "cd"), BOTH("%.2s", "abc"), BOTH("%.*s", 2, "abcdef"),
	BOTH("%*d|%*d|", 5, 42, -5, 42), BOTH("%-*s|", 4, "a"), BOTH("%.*d", 4, 7), BOTH("%s", ""),
	BOTH("%%%d%%", 1), BOTH("plain text%s", ""),
	BOTH("%04ld-%02d-%02dT%02d:%02d:%02d+00:00\n", 2026L, 12, 26, 14, 5, 9),
	BOTH("%s%u.%02u", "-", 12u, 5u), BOTH("%zu %zu\n", static_cast<size_t>(3), static_cast<size_t>(0)),
};

#undef BOTH

class FormatsAsC : public ::testing::TestWithParam<OracleCase> {};

TEST_P(FormatsAsC, WholeAndTruncated)
{
	const auto &c = GetParam();
	char want[128];
	// The full length sets the sizes tried below. For "%i" of 42 it is 2: size 3 just fits with
	// the NUL, size 2 loses the last digit, and the return value stays 2 at every size.
	const int full = c.c(want, sizeof want);
	ASSERT_LT(full, static_cast<int>(sizeof want));
	for (size_t size : {sizeof want, static_cast<size_t>(full) + 1, static_cast<size_t>(full), size_t{3},
			    size_t{1}, size_t{0}}) {
		char got[128], ref[128];
		// Both buffers get the same fill and are compared whole, so a stray write after the NUL or
		// beyond size is caught too.
		std::memset(got, '#', sizeof got);
		std::memset(ref, '#', sizeof ref);
		EXPECT_EQ(c.kernel(got, size), c.c(ref, size)) << "size " << size;
		EXPECT_EQ(std::memcmp(got, ref, sizeof got), 0)
			<< "size " << size << ": \"" << std::string(got, strnlen(got, size)) << "\" against \""
			<< std::string(ref, strnlen(ref, size)) << "\"";
	}
}

// Cases are named by index, as format strings hold characters that test names may not.
INSTANTIATE_TEST_SUITE_P(Kernel, FormatsAsC, ::testing::ValuesIn(oracle_cases),
			 [](const auto &info) { return "case" + std::to_string(info.index); });

struct KernelCase {
	std::string got;
	std::string want;
};

template <typename... Args> std::string format(const char *fmt, Args... args)
{
	char b[128];
	const int n = __vk_snprintf(b, sizeof b, fmt, args...);
	// Holds only if the output fits in the buffer and contains no NUL, so cases must stay under
	// 128 bytes.
	EXPECT_EQ(n, static_cast<int>(std::strlen(b)));
	return b;
}

// Two hex digits for each byte of a pointer, zero-padded and without 0x: with 8-byte pointers,
// twelve zeros and "12ab".
const std::string ptr_digits = std::string(2 * sizeof(void *) - 4, '0').append("12ab");

TEST(KernelFormat, DiffersFromCAsTheKernelDoes)
{
	static const char *volatile null_pointer = nullptr; // hidden from the format checks
	const char *null_str = null_pointer;
	const void *ptr = reinterpret_cast<const void *>(0x12ab);
	// Several results are the reverse of C's: a precision of -1 prints nothing where C prints the
	// whole string, and "%.s" prints all where C prints nothing. In "%#.3o" the prefix is added to
	// the padded "010", giving "0010", and in "%05.3d" the zero flag still works beside a
	// precision.
	const KernelCase cases[] = {
		{format("%p", ptr), ptr_digits},
		{format("[%p]", static_cast<const void *>(nullptr)), "[" + std::string(2 * sizeof(void *) - 6, ' ') + "(null)]"},
		{format("%pS.", ptr), ptr_digits + "."}, // extension letters are read and dropped
		{format("%pK", static_cast<const void *>(nullptr)), std::string(2 * sizeof(void *), '0')},
		{format("%-6p|", ptr), "12ab  |"},
		{format("%s", null_str), "(null)"},
		{format("%.3s|%8s", null_str, null_str), "(nu|  (null)"},
		{format("%s", reinterpret_cast<const char *>(16)), "(null)"},
		{format("%.0d|%.0u", 0, 0u), "0|0"},
		{format("%#x|%#o", 0u, 0u), "0x0|0"},
		{format("%#.3o", 8u), "0010"},
		{format("%05.3d", 7), "00007"},
		{format("%.*s|", -1, "abc"), "|"},
		{format("%.s|", "abc"), "abc|"},
		{format("%-05d|", 3), "3    |"},
		{format("%Ld %Zu", -2LL, static_cast<size_t>(9)), "-2 9"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.want);
	EXPECT_TRUE(vk::take_splats().empty());
}

TEST(KernelFormat, UnsupportedConversionEndsTheOutputWithAWarning)
{
	int written = 1234;
	char b[16];
	// Output stops at the %n, so "c" and the %d after it are dropped and the return value counts
	// only "ab".
	EXPECT_EQ(__vk_snprintf(b, sizeof b, "ab%nc%d", &written, 5), 2);
	EXPECT_STREQ(b, "ab");
	EXPECT_EQ(written, 1234) << "%n writes nothing";
	const char *trailing = "x%";
	// A lone % at the end is treated the same way, which accounts for the second splat.
	EXPECT_EQ(__vk_snprintf(b, sizeof b, trailing, 0), 1);
	EXPECT_STREQ(b, "x");
	auto s = vk::take_splats();
	ASSERT_EQ(s.size(), 2u);
	EXPECT_EQ(s[0].kind, "warn");
	EXPECT_NE(s[0].text.find("unsupported %n"), std::string::npos) << s[0].text;
}

TEST(KernelFormat, SizesAndReturns)
{
	char b[8];
	std::memset(b, '#', sizeof b);
	EXPECT_EQ(__vk_snprintf(b, 0, "%s", "abc"), 3);
	EXPECT_EQ(b[0], '#') << "size 0 writes nothing";
	// A null buffer is fine with size 0, as the call only measures: 5 digits.
	EXPECT_EQ(__vk_snprintf(nullptr, 0, "%d", 12345), 5);
	EXPECT_EQ(__vk_sprintf(b, "%d-%s", 12, "ab"), 5);
	EXPECT_STREQ(b, "12-ab");
	// scnprintf returns what was stored, not the full length: 7 of the 10 digits and a NUL fill
	// the 8 bytes. With size 1 only the NUL fits, so the result is 0.
	EXPECT_EQ(scnprintf(b, sizeof b, "%s", "0123456789"), 7);
	EXPECT_EQ(scnprintf(b, 1, "%s", "x"), 0);
	EXPECT_STREQ(b, "");
	EXPECT_TRUE(vk::take_splats().empty());

	// A size above INT_MAX is a length gone negative: nothing is written.
	std::memset(b, '#', sizeof b);
	// Returns 0, not the length 3 that size 0 gives above, so the result cannot be used to measure
	// the text.
	EXPECT_EQ(__vk_snprintf(b, static_cast<size_t>(INT_MAX) + 1, "%s", "abc"), 0);
	EXPECT_EQ(b[0], '#');
	auto s = vk::take_splats();
	ASSERT_EQ(s.size(), 1u);
	EXPECT_EQ(s[0].kind, "warn");
}

} // namespace
} // namespace fstest
