// Library functions with the kernel's exact rules.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "linux/kernel.h"
#include "linux/math64.h"
#include "linux/ctype.h"

namespace fstest {
namespace {

// Checks number parsing, character classes, bounded formatting and 64-bit division by calling the
// functions directly; no kernel is booted and no state is shared between tests. The signed parser
// runs over a table of texts, bases and expected results, while the other tests list their cases
// in line. Much of it concerns edges: the last value that fits, the first that does not, and what
// is left in the output afterwards.
struct ParseCase {
	const char *text;
	unsigned base;
	int result;
	long long value;
};

class Kstrtoll : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Kstrtoll, ParsesAsTheKernel)
{
	const auto &c = GetParam();
	// A marker that no row expects as a value, so a parser that writes its output before failing
	// is caught.
	long long v = 12345;
	EXPECT_EQ(kstrtoll(c.text, c.base, &v), c.result);
	EXPECT_EQ(v, c.result == 0 ? c.value : 12345) << "failures leave the result alone";
}

// One trailing newline is accepted, but no second one and no spaces. Base 0 reads the prefix:
// "017" is octal, 1 * 8 + 7 = 15, but 17 in base 10, and "018" fails because 8 is no octal digit.
// The negative range reaches one further, so 9223372036854775808 is out of range without a minus
// sign and valid with one.
INSTANTIATE_TEST_SUITE_P(
	Kernel, Kstrtoll,
	::testing::Values(ParseCase{"0", 10, 0, 0}, ParseCase{"42", 10, 0, 42}, ParseCase{"-42", 10, 0, -42},
			  ParseCase{"+42", 10, 0, 42}, ParseCase{"42\n", 10, 0, 42}, ParseCase{"42\n\n", 10, -EINVAL, 0},
			  ParseCase{"42 ", 10, -EINVAL, 0}, ParseCase{" 42", 10, -EINVAL, 0}, ParseCase{"", 10, -EINVAL, 0},
			  ParseCase{"\n", 10, -EINVAL, 0}, ParseCase{"-", 10, -EINVAL, 0}, ParseCase{"+-1", 10, -EINVAL, 0},
			  ParseCase{"-+1", 10, -EINVAL, 0}, ParseCase{"abc", 10, -EINVAL, 0},
			  ParseCase{"12a", 10, -EINVAL, 0}, ParseCase{"0x1A", 0, 0, 26}, ParseCase{"0X1a", 0, 0, 26},
			  ParseCase{"0x1A", 16, 0, 26}, ParseCase{"1A", 16, 0, 26}, ParseCase{"0x", 16, -EINVAL, 0},
			  ParseCase{"0x", 0, -EINVAL, 0}, ParseCase{"0xg", 0, -EINVAL, 0}, ParseCase{"017", 0, 0, 15},
			  ParseCase{"018", 0, -EINVAL, 0}, ParseCase{"017", 10, 0, 17}, ParseCase{"0", 0, 0, 0},
			  ParseCase{"-0", 10, 0, 0}, ParseCase{"9223372036854775807", 10, 0, LLONG_MAX},
			  ParseCase{"9223372036854775808", 10, -ERANGE, 0},
			  ParseCase{"-9223372036854775808", 10, 0, LLONG_MIN},
			  ParseCase{"-9223372036854775809", 10, -ERANGE, 0},
			  ParseCase{"18446744073709551616", 10, -ERANGE, 0},
			  ParseCase{"99999999999999999999999", 10, -ERANGE, 0}, ParseCase{"-0x10", 0, 0, -16}));

TEST(KernelLib, UnsignedAndNarrowParsers)
{
	unsigned long long ull = 0;
	EXPECT_EQ(kstrtoull("18446744073709551615", 10, &ull), 0);
	EXPECT_EQ(ull, ~0ULL);
	EXPECT_EQ(kstrtoull("-1", 10, &ull), -EINVAL);
	int i = 0;
	EXPECT_EQ(kstrtoint("2147483647", 10, &i), 0);
	EXPECT_EQ(i, INT_MAX);
	// One above INT_MAX: well formed but too large for the type, hence -ERANGE and not -EINVAL.
	EXPECT_EQ(kstrtoint("2147483648", 10, &i), -ERANGE);
	EXPECT_EQ(kstrtoint("-2147483648", 10, &i), 0);
	EXPECT_EQ(i, INT_MIN);
	unsigned u = 0;
	EXPECT_EQ(kstrtouint("4294967296", 10, &u), -ERANGE);
	EXPECT_EQ(kstrtouint("0xffffffff", 0, &u), 0);
	EXPECT_EQ(u, 0xffffffffu);
	long l = 0;
	EXPECT_EQ(kstrtol("-77\n", 10, &l), 0);
	EXPECT_EQ(l, -77);
	unsigned long ul = 0;
	EXPECT_EQ(kstrtoul("0777", 0, &ul), 0);
	EXPECT_EQ(ul, 0777u);
}

TEST(KernelLib, CtypeClasses)
{
	for (int c = 0; c < 128; ++c) {
		SCOPED_TRACE(c);
		bool digit = c >= '0' && c <= '9';
		bool up = c >= 'A' && c <= 'Z', low = c >= 'a' && c <= 'z';
		// The results are compared with a bool, so a class test has to give exactly 1 for a match,
		// where the C standard allows any non-zero value.
		EXPECT_EQ(isdigit(c), digit);
		EXPECT_EQ(isupper(c), up);
		EXPECT_EQ(islower(c), low);
		EXPECT_EQ(isalnum(c), digit || up || low);
		EXPECT_EQ(isxdigit(c), digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
		EXPECT_EQ(isspace(c), c == ' ' || (c >= 9 && c <= 13));
		EXPECT_EQ(iscntrl(c), c < 32 || c == 127);
		EXPECT_EQ(isprint(c), c >= 32 && c < 127);
		EXPECT_EQ(ispunct(c), c > 32 && c < 127 && !digit && !up && !low);
	}
	// Above 127 the classes follow Latin-1: 0xA0 is the no-break space, 0xC0 and 0xFF are letters,
	// and 0xD7 is the multiplication sign among the capitals.
	EXPECT_TRUE(isspace(0xA0));
	EXPECT_TRUE(isupper(0xC0));
	EXPECT_FALSE(isupper(0xD7));
	EXPECT_TRUE(islower(0xFF));
}

TEST(KernelLib, ScnprintfCountsWhatFits)
{
	char b[8];
	EXPECT_EQ(scnprintf(b, sizeof b, "%d", 1234), 4);
	// Eight bytes hold seven characters and the NUL. The result is the 7 stored, where snprintf
	// would return the full length of 10.
	EXPECT_EQ(scnprintf(b, sizeof b, "%s", "0123456789"), 7);
	EXPECT_STREQ(b, "0123456");
	EXPECT_EQ(scnprintf(b, 0, "%s", "x"), 0);
}

TEST(KernelLib, Div64)
{
	u64 n = 10000000000ULL;
	// Divides in place: n becomes the quotient and the remainder is returned, 10000000000 = 3 *
	// 3333333333 + 1. do_div below works the same way on m.
	EXPECT_EQ(__div64_32(&n, 3), 1u);
	EXPECT_EQ(n, 3333333333ULL);
	u64 m = 1000;
	EXPECT_EQ(do_div(m, 7), 6u);
	EXPECT_EQ(m, 142u);
	u32 r = 0;
	EXPECT_EQ(div_u64_rem(17, 5, &r), 3u);
	EXPECT_EQ(r, 2u);
	s32 sr = 0;
	// Truncates towards zero, so -17 = 5 * -3 - 2 and the remainder keeps the dividend's sign.
	EXPECT_EQ(div_s64_rem(-17, 5, &sr), -3);
	EXPECT_EQ(sr, -2);
}

} // namespace
} // namespace fstest
