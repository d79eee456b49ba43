// The module's calendar conversion (driver/timeconv.cpp, compiled as in the
// module) against the host C library's gmtime_r, over the range it claims: any
// 64-bit count of seconds whose day count, offset included, keeps the year
// search within the target's 32-bit long (about 5.8 million years either side of
// 1970: beyond that the first step's days plus leap days leave s32), with an
// offset that the second of the day can take in s32. The input gives both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "timeconv_probe.hpp"

static_assert(sizeof(std::time_t) == 8, "the oracle needs a 64-bit time_t");

namespace {

// The year search subtracts whole years plus their leap days (a 1/412 more) in
// s32; an offset moves the day count by up to 24856 days either way.
constexpr long long kMostDays = 2147483647LL / 412 * 411 - 24857;
constexpr long long kMostSeconds = kMostDays * 86400;
// The offset is added to the second of the day in s32.
constexpr std::int32_t kMostOffset = 2147483647 - 86400;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::int64_t raw = 0;
	std::int32_t offset = 0;
	if (size > 0) // an empty input may come with a null pointer
		std::memcpy(&raw, data, size < 8 ? size : 8);
	if (size > 8)
		std::memcpy(&offset, data + 8, size - 8 < 4 ? size - 8 : 4);
	// Small counts come through unchanged (the fuzzer's favourite values); the
	// rest fold into the claimed range.
	long long seconds = raw;
	if (seconds > kMostSeconds || seconds < -kMostSeconds)
		seconds = static_cast<long long>(static_cast<std::uint64_t>(raw) % (2 * kMostSeconds + 1)) - kMostSeconds;
	if (offset > kMostOffset || offset < -kMostOffset)
		offset %= kMostOffset;
	vumotest::CalendarFields got = vumotest::module_time64_to_tm(seconds, offset);
	std::time_t t = static_cast<std::time_t>(seconds + offset);
	std::tm tm{};
	if (!gmtime_r(&t, &tm))
		std::abort(); // the C library covers this range on a 64-bit time_t
	vumotest::CalendarFields want{tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon,
				      tm.tm_year, tm.tm_wday, tm.tm_yday};
	if (!(got == want))
		std::abort();
	return 0;
}
