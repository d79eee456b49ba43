// driver/timeconv.cpp compiled as in the module: the calendar conversion against
// its edge cases and against the host C library's gmtime_r, and div_s64_rem.
#include <gtest/gtest.h>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include "timeconv_probe.hpp"

namespace vumotest {
namespace {

struct CalendarCase {
	const char *name;
	long long seconds;
	int offset;
	// Months count from 0, years from 1900 and weekdays from Sunday as 0, so 1 January 1970, a
	// Thursday, is mday 1, mon 0, year 70, wday 4, yday 0.
	CalendarFields want; // sec, min, hour, mday, mon, year, wday, yday
};

// The offset is added to the seconds before the split: 0 with offset -1 expects the same fields as
// -1 with offset 0. Day 59 of the year is 29 February in 2000 but 1 March in 2100, which has no
// leap day.
const CalendarCase kCalendar[] = {
	{"epoch", 0, 0, {0, 0, 0, 1, 0, 70, 4, 0}},
	{"second_before_epoch", -1, 0, {59, 59, 23, 31, 11, 69, 3, 364}},
	{"y2000", 946684800, 0, {0, 0, 0, 1, 0, 100, 6, 0}},
	{"leap_day_2000", 951782400, 0, {0, 0, 0, 29, 1, 100, 2, 59}},
	{"day_59_of_2100_is_1_march", 4107542400, 0, {0, 0, 0, 1, 2, 200, 1, 59}},
	{"last_second_of_2099", 4102444799, 0, {59, 59, 23, 31, 11, 199, 4, 364}},
	{"first_second_of_2100", 4102444800, 0, {0, 0, 0, 1, 0, 200, 5, 0}},
	{"offset_last_second_of_day", 0, 86399, {59, 59, 23, 1, 0, 70, 4, 0}},
	{"offset_next_day", 0, 86400, {0, 0, 0, 2, 0, 70, 5, 1}},
	{"negative_offset_across_year", 0, -1, {59, 59, 23, 31, 11, 69, 3, 364}},
	{"y1900_not_leap", -2203891200, 0, {0, 0, 0, 1, 2, 0, 4, 59}},
	{"y2038_rollover", 2147483648, 0, {8, 14, 3, 19, 0, 138, 2, 18}},
	{"y2400_leap_day", 13574563200, 0, {0, 0, 0, 29, 1, 500, 2, 59}},
};

class Calendar : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(Calendar, GivesTheFields)
{
	const auto &c = GetParam();
	EXPECT_EQ(module_time64_to_tm(c.seconds, c.offset), c.want);
}

// gtest accepts only letters, digits and underscores in these names, and they must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(EdgeCases, Calendar, ::testing::ValuesIn(kCalendar),
			 [](const auto &info) { return std::string(info.param.name); });

static_assert(sizeof(std::time_t) == 8, "the oracle needs a 64-bit time_t");

// A failed gmtime_r is recorded as a test failure and the fields come back zeroed; ASSERT_NE
// cannot be used here because it returns void.
CalendarFields host_gmtime(long long seconds)
{
	std::time_t t = static_cast<std::time_t>(seconds);
	std::tm tm{};
	EXPECT_NE(gmtime_r(&t, &tm), nullptr) << seconds;
	return {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year, tm.tm_wday, tm.tm_yday};
}

long long year_start(int year)
{
	std::tm tm{};
	tm.tm_year = year - 1900;
	// Day 0 would normalise to the last day of the previous December.
	tm.tm_mday = 1;
	return static_cast<long long>(timegm(&tm));
}

// Every day of these years, at a time of day that moves through the day.
TEST(CalendarSweep, EveryDayOfSeveralYearsMatchesGmtime)
{
	for (int year : {1900, 1901, 1969, 1970, 1972, 1999, 2000, 2001, 2037, 2038, 2039, 2099, 2100, 2101, 2399, 2400}) {
		SCOPED_TRACE(year);
		long long first = year_start(year), end = year_start(year + 1);
		for (long long day = first, k = 0; day < end; day += 86400, ++k) {
			// Each day moves the time on by 1 h 0 min 7 s and wraps at midnight: day 23 is tested
			// at 23:02:41, day 24 at 00:02:48.
			long long t = day + (k * 3607) % 86400;
			ASSERT_EQ(module_time64_to_tm(t, 0), host_gmtime(t)) << t;
			ASSERT_EQ(module_time64_to_tm(day, 0), host_gmtime(day)) << day;
			// The last second of the day before; for the first day this lies in the previous year.
			ASSERT_EQ(module_time64_to_tm(day - 1, 0), host_gmtime(day - 1)) << day - 1;
		}
	}
}

// Seconds spread over some 60000 years around 1970, with and without offsets.
TEST(CalendarSweep, WideRangeWithOffsetsMatchesGmtime)
{
	// The fixed seed repeats the same values on each run, so a failure can be reproduced.
	std::mt19937_64 rng(20240229);
	std::uniform_int_distribution<long long> seconds(-1'000'000'000'000LL, 1'000'000'000'000LL);
	// More than two days either way, so an offset can move the date as well as the time.
	std::uniform_int_distribution<int> offset(-200'000, 200'000);
	for (int i = 0; i < 200000; ++i) {
		long long t = seconds(rng);
		int off = i % 2 ? offset(rng) : 0;
		// gmtime_r takes no offset, so it is added to the seconds beforehand.
		ASSERT_EQ(module_time64_to_tm(t, off), host_gmtime(t + off)) << t << " + " << off;
	}
}

struct DivCase {
	const char *name;
	long long dividend;
	int divisor;
	long long quotient;
	int remainder;
};

constexpr long long kS64Min = std::numeric_limits<long long>::min();
constexpr long long kS64Max = std::numeric_limits<long long>::max();
constexpr int kS32Min = std::numeric_limits<int>::min();

// Each row but the last satisfies dividend = quotient * divisor + remainder. In the last, the true
// quotient 2^63 does not fit, and the wrapped value is expected.
const DivCase kDiv[] = {
	{"positive", 7, 2, 3, 1},
	{"negative_dividend", -7, 2, -3, -1},
	{"negative_divisor", 7, -2, -3, 1},
	{"both_negative", -7, -2, 3, -1},
	{"exact_negative_day", -86400, 86400, -1, 0},
	{"s64_min_by_a_day", kS64Min, 86400, -106751991167300LL, -55808},
	{"s64_min_by_one", kS64Min, 1, kS64Min, 0},
	{"s64_min_by_s32_min", kS64Min, kS32Min, 4294967296LL, 0},
	{"s64_max_by_s32_min", kS64Max, kS32Min, -4294967295LL, 2147483647},
	{"s64_min_by_minus_one_wraps", kS64Min, -1, kS64Min, 0},
};

class DivS64Rem : public ::testing::TestWithParam<DivCase> {};

TEST_P(DivS64Rem, TruncatesWithTheDividendsSign)
{
	const auto &c = GetParam();
	// No case expects 12345, so a remainder left unwritten fails the test.
	int rem = 12345;
	EXPECT_EQ(module_div_s64_rem(c.dividend, c.divisor, &rem), c.quotient);
	EXPECT_EQ(rem, c.remainder);
}

INSTANTIATE_TEST_SUITE_P(Cases, DivS64Rem, ::testing::ValuesIn(kDiv),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vumotest
