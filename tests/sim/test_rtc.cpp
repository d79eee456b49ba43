// The RTC chip models at register level on the I2C bus.
#include <gtest/gtest.h>

#include <memory>

#include "master.hpp"
#include "vsim/calendar.hpp"
#include "vsim/faults.hpp"
#include "vsim/i2c_bus.hpp"
#include "vsim/rtc.hpp"
#include "vsim/time_registers.hpp"

namespace simtest {
namespace {

constexpr std::int64_t k2026 = 1767225600; // 2026-01-01T00:00:00Z, a Thursday

template <class Chip>
class RtcTest : public ::testing::Test {
protected:
	explicit RtcTest(vsim::RtcConfig cfg = {}) : chip(clock.fn(), cfg, faults) { bus.attach(chip.address(), &chip); }

	Bytes rd(std::uint8_t reg, std::size_t n) { return bus.read_registers(chip.address(), reg, n); }
	bool wr(std::uint8_t reg, const Bytes &data) { return bus.write_registers(chip.address(), reg, data); }

	FakeClock clock;
	vsim::Faults faults;
	vsim::I2cBus bus;
	Chip chip;
};

using Mcp = RtcTest<vsim::Mcp7940>;

TEST_F(Mcp, TimeRegistersAtPowerOn)
{
	// ST, 00:00:00, OSCRUN | Thursday (5 counting Sunday as 1), 01-01-26; VBATEN resets to 0.
	EXPECT_EQ(rd(0x00, 7), (Bytes{0x80, 0x00, 0x00, 0x25, 0x01, 0x01, 0x26}));
}

TEST_F(Mcp, TimeFollowsTheClock)
{
	clock.advance_ms(((23 * 60 + 59) * 60 + 59) * 1000ull);
	EXPECT_EQ(rd(0x00, 7), (Bytes{0xD9, 0x59, 0x23, 0x25, 0x01, 0x01, 0x26}));
	clock.advance_ms(1000);
	EXPECT_EQ(rd(0x00, 7), (Bytes{0x80, 0x00, 0x00, 0x26, 0x02, 0x01, 0x26})) << "and the day counter steps";
	EXPECT_EQ(chip.time(), k2026 + 86400);
}

TEST_F(Mcp, SetSequenceOfTheDriver)
{
	// Stop, wait for OSCRUN to clear, write the time, start.
	ASSERT_TRUE(wr(0x00, {0x00}));
	EXPECT_EQ(rd(0x03, 1)[0] & 0x20, 0x20) << "OSCRUN clears only ~1 ms later";
	clock.advance_ms(1);
	EXPECT_EQ(rd(0x03, 1)[0] & 0x20, 0x00);
	// 2024-02-29 12:34:56, a Thursday.
	ASSERT_TRUE(wr(0x01, {0x34, 0x12, 0x0D, 0x29, 0x02, 0x24, 0x80, 0x00}));
	clock.advance_ms(500);
	EXPECT_EQ(rd(0x00, 1)[0], 0x00) << "stopped: the time stands";
	ASSERT_TRUE(wr(0x00, {0xD6}));
	EXPECT_EQ(rd(0x03, 1)[0] & 0x20, 0x00);
	clock.advance_ms(1);
	// LPYR in the month register: 2024 is a leap year.
	EXPECT_EQ(rd(0x00, 7), (Bytes{0xD6, 0x34, 0x12, 0x2D, 0x29, 0x22, 0x24}));
	EXPECT_EQ(rd(0x07, 2), (Bytes{0x80, 0x00}));
	clock.advance_ms(3000);
	EXPECT_EQ(rd(0x00, 1)[0], 0xD9);
	clock.advance_ms(1000);
	EXPECT_EQ(chip.time(), vsim::seconds_from_civil(2024, 2, 29, 12, 35, 0));
}

TEST_F(Mcp, TwelveHourMode)
{
	ASSERT_TRUE(wr(0x02, {0x40 | 0x20 | 0x11})); // 11 PM
	EXPECT_EQ(rd(0x02, 1)[0], 0x71);
	EXPECT_EQ(vsim::civil_from_seconds(chip.time().value()).hour, 23);
	ASSERT_TRUE(wr(0x02, {0x40 | 0x12})); // 12 AM is midnight
	EXPECT_EQ(vsim::civil_from_seconds(chip.time().value()).hour, 0);
	EXPECT_EQ(rd(0x02, 1)[0], 0x52);
	ASSERT_TRUE(wr(0x02, {0x15})); // back to 24-hour
	EXPECT_EQ(rd(0x02, 1)[0], 0x15);
}

TEST_F(Mcp, OscrunIsReadOnlyAndVbatenIsKept)
{
	ASSERT_TRUE(wr(0x03, {0x05}));
	EXPECT_EQ(rd(0x03, 1)[0], 0x25) << "OSCRUN stays, VBATEN cleared";
	ASSERT_TRUE(wr(0x03, {0x08 | 0x20 | 0x03}));
	EXPECT_EQ(rd(0x03, 1)[0], 0x2B);
}

TEST_F(Mcp, SramAndItsEnd)
{
	Bytes pattern(28);
	for (std::size_t i = 0; i < pattern.size(); i++)
		pattern[i] = static_cast<std::uint8_t>(i);
	ASSERT_TRUE(wr(0x20, pattern));
	EXPECT_EQ(rd(0x20, 28), pattern);
	EXPECT_TRUE(wr(0x5F, {0x77}));
	EXPECT_FALSE(wr(0x5F, {0x77, 0x78})) << "the byte past 0x5F is not acknowledged";
	EXPECT_FALSE(wr(0x60, {0x01})) << "nor a pointer past it";
	EXPECT_EQ(rd(0x60, 2), (Bytes{0xFF, 0xFF}));
	EXPECT_EQ(rd(0x5F, 2), (Bytes{0x77, 0xFF}));
}

TEST_F(Mcp, TimekeepingReadsWrapToZero)
{
	clock.advance_ms(7000); // seconds 07: no other register near reads so
	EXPECT_EQ(rd(0x1F, 2)[1], 0x87) << "0x1F is followed by 0x00 (seconds with ST)";
}

TEST_F(Mcp, OscillatorFaults)
{
	faults.osc_never_stops = true;
	ASSERT_TRUE(wr(0x00, {0x00}));
	clock.advance_ms(100);
	EXPECT_EQ(rd(0x03, 1)[0] & 0x20, 0x20);
	EXPECT_EQ(chip.time(), k2026) << "still counting: the seconds were written 0";
	faults.osc_never_stops = false;
	faults.osc_never_starts = true;
	ASSERT_TRUE(wr(0x00, {0x80}));
	clock.advance_ms(3000);
	EXPECT_EQ(rd(0x03, 1)[0] & 0x20, 0x00);
	EXPECT_EQ(rd(0x00, 1)[0], 0x80) << "the time stands";
	faults.osc_never_starts = false;
	EXPECT_TRUE(chip.oscillator_running()) << "as the board does when a fault is cleared";
	clock.advance_ms(2000);
	EXPECT_EQ(rd(0x00, 1)[0], 0x82);
}

TEST_F(Mcp, AbsentChipLeavesTheBusHigh)
{
	faults.rtc_absent = true;
	EXPECT_EQ(rd(0x00, 3), (Bytes{0xFF, 0xFF, 0xFF}));
	EXPECT_FALSE(wr(0x20, {0x00}));
}

class McpStopped : public RtcTest<vsim::Mcp7940> {
protected:
	McpStopped() : RtcTest(vsim::RtcConfig{vsim::RtcChipKind::Mcp7940, k2026, false, false}) {}
};

TEST_F(McpStopped, PowersUpWithTheOscillatorOff)
{
	clock.advance_ms(5000);
	EXPECT_EQ(rd(0x00, 1)[0], 0x00);
	EXPECT_EQ(rd(0x03, 1)[0] & 0x20, 0x00);
}

using Ds = RtcTest<vsim::Ds3231>;

TEST_F(Ds, TimeAndStatusAtPowerOn)
{
	// 00:00:00, Thursday 5, 01-01-26; control 0x1C; status EN32kHz; 25.00 C.
	EXPECT_EQ(rd(0x00, 7), (Bytes{0x00, 0x00, 0x00, 0x05, 0x01, 0x01, 0x26}));
	EXPECT_EQ(rd(0x0E, 5), (Bytes{0x1C, 0x08, 0x00, 25, 0x00}));
}

TEST_F(Ds, CenturyBitTogglesWhenTheYearRollsOver)
{
	chip.set_time(vsim::seconds_from_civil(2099, 12, 31, 23, 59, 59));
	EXPECT_EQ(rd(0x04, 3), (Bytes{0x31, 0x12, 0x99}));
	clock.advance_ms(1000);
	EXPECT_EQ(rd(0x04, 3), (Bytes{0x01, 0x81, 0x00}));
	ASSERT_TRUE(wr(0x05, {0x06}));
	EXPECT_EQ(vsim::civil_from_seconds(chip.time().value()).year, 2000) << "century bit written 0";
	ASSERT_TRUE(wr(0x05, {0x86}));
	EXPECT_EQ(vsim::civil_from_seconds(chip.time().value()).year, 2100);
}

TEST_F(Ds, DriverSetSequence)
{
	ASSERT_TRUE(wr(0x00, {0x56, 0x34, 0x12, 0x05, 0x29, 0x02, 0x24}));
	const std::uint8_t st = rd(0x0F, 1)[0];
	ASSERT_TRUE(wr(0x0F, {static_cast<std::uint8_t>(st & 0x7F)}));
	EXPECT_EQ(rd(0x00, 7), (Bytes{0x56, 0x34, 0x12, 0x05, 0x29, 0x02, 0x24}));
	clock.advance_ms(4000);
	EXPECT_EQ(rd(0x00, 1)[0], 0x00);
	EXPECT_EQ(rd(0x01, 1)[0], 0x35);
}

TEST_F(Ds, PointerWrapsAfterTheTemperature)
{
	clock.advance_ms(7000); // seconds 07, unlike the temperature's 0x00 and any register at power-on
	EXPECT_EQ(rd(0x12, 2), (Bytes{0x00, 0x07}));
	EXPECT_FALSE(wr(0x13, {0x00}));
	ASSERT_TRUE(wr(0x11, {0x55, 0x55}));
	EXPECT_EQ(rd(0x11, 2), (Bytes{25, 0x00})) << "temperature is read-only";
}

TEST_F(Ds, OscillatorThatNeverStartsKeepsOsfSet)
{
	faults.osc_never_starts = true;
	EXPECT_EQ(rd(0x0F, 1)[0] & 0x80, 0x80);
	ASSERT_TRUE(wr(0x0F, {0x00}));
	EXPECT_EQ(rd(0x0F, 1)[0] & 0x80, 0x80);
	clock.advance_ms(3000);
	EXPECT_EQ(rd(0x00, 1)[0], 0x00);
	faults.osc_never_starts = false;
	EXPECT_EQ(rd(0x0F, 1)[0] & 0x80, 0x80) << "OSF records that it stopped";
	ASSERT_TRUE(wr(0x0F, {0x00}));
	EXPECT_EQ(rd(0x0F, 1)[0], 0x00);
}

class DsWithOsf : public RtcTest<vsim::Ds3231> {
protected:
	DsWithOsf() : RtcTest(vsim::RtcConfig{vsim::RtcChipKind::Ds3231, k2026, true, true}) {}
};

TEST_F(DsWithOsf, OsfClearsOnlyByWritingZero)
{
	EXPECT_EQ(rd(0x0F, 1)[0], 0x88);
	ASSERT_TRUE(wr(0x0F, {0x88}));
	EXPECT_EQ(rd(0x0F, 1)[0], 0x88) << "writing 1 to OSF has no effect";
	ASSERT_TRUE(wr(0x0F, {0x08}));
	EXPECT_EQ(rd(0x0F, 1)[0], 0x08);
}

// Bytes no driver writes: the registers hold them as written (within the bits
// the chip has) and count on from them, as the chips' counter chains do.
struct RawWrite {
	const char *name;
	vsim::RtcChipKind chip;
	Bytes written; // registers 0x00-0x06
	Bytes read;    // what a read from 0x00 shows right after
	std::uint64_t seconds;
	Bytes later; // and that many seconds later
	std::optional<std::int64_t> time_later;
};

void PrintTo(const RawWrite &c, std::ostream *os) { *os << c.name; }

class RawRegisters : public ::testing::TestWithParam<RawWrite> {};

TEST_P(RawRegisters, HoldTheBytesAndCountOnFromThem)
{
	const RawWrite &c = GetParam();
	FakeClock clock;
	vsim::Faults faults;
	vsim::I2cBus bus;
	const vsim::RtcConfig cfg{c.chip, k2026, true, false};
	std::unique_ptr<vsim::RtcChip> chip;
	if (c.chip == vsim::RtcChipKind::Mcp7940)
		chip = std::make_unique<vsim::Mcp7940>(clock.fn(), cfg, faults);
	else
		chip = std::make_unique<vsim::Ds3231>(clock.fn(), cfg, faults);
	bus.attach(chip->address(), chip.get());
	ASSERT_TRUE(bus.write_registers(chip->address(), 0x00, c.written));
	clock.advance_ms(999);
	EXPECT_EQ(bus.read_registers(chip->address(), 0x00, 7), c.read) << "held until the next second";
	clock.advance_ms(c.seconds * 1000 - 999);
	EXPECT_EQ(bus.read_registers(chip->address(), 0x00, 7), c.later);
	EXPECT_EQ(chip->time(), c.time_later);
}

constexpr auto kMcp = vsim::RtcChipKind::Mcp7940;
constexpr auto kDs = vsim::RtcChipKind::Ds3231;

INSTANTIATE_TEST_SUITE_P(
	Rtc, RawRegisters,
	::testing::Values(
		// Seconds 5A are no second: held, then rolled over with the minute's carry.
		RawWrite{"seconds_5a", kDs, {0x5A, 0x07, 0x10, 0x05, 0x01, 0x01, 0x26},
			 {0x5A, 0x07, 0x10, 0x05, 0x01, 0x01, 0x26}, 1,
			 {0x00, 0x08, 0x10, 0x05, 0x01, 0x01, 0x26}, k2026 + 10 * 3600 + 8 * 60},
		// A nibble above 9 below the last value steps as a BCD counter.
		RawWrite{"minutes_1a", kDs, {0x59, 0x1A, 0x10, 0x05, 0x01, 0x01, 0x26},
			 {0x59, 0x1A, 0x10, 0x05, 0x01, 0x01, 0x26}, 1,
			 {0x00, 0x20, 0x10, 0x05, 0x01, 0x01, 0x26}, k2026 + 10 * 3600 + 20 * 60},
		// Hour 24 rolls to 0 an hour later and carries into the day and weekday.
		RawWrite{"hour_24", kDs, {0x00, 0x00, 0x24, 0x05, 0x01, 0x01, 0x26},
			 {0x00, 0x00, 0x24, 0x05, 0x01, 0x01, 0x26}, 3600,
			 {0x00, 0x00, 0x00, 0x06, 0x02, 0x01, 0x26}, 1767312000},
		// 32 January is held through the day and rolls to 1 February at midnight.
		RawWrite{"day_32", kDs, {0x59, 0x59, 0x23, 0x05, 0x32, 0x01, 0x26},
			 {0x59, 0x59, 0x23, 0x05, 0x32, 0x01, 0x26}, 1,
			 {0x00, 0x00, 0x00, 0x06, 0x01, 0x02, 0x26}, 1769904000},
		// 29 February 2025: the year register is not divisible by 4.
		RawWrite{"feb_29_of_a_common_year", kMcp, {0x80, 0x00, 0x00, 0x07, 0x29, 0x02, 0x25},
			 {0x80, 0x00, 0x00, 0x27, 0x29, 0x02, 0x25}, 86400,
			 {0x80, 0x00, 0x00, 0x21, 0x01, 0x03, 0x25}, 1740787200},
		// Month 13 has the longest month's days, then the year carries.
		RawWrite{"month_13", kMcp, {0x80, 0x00, 0x00, 0x01, 0x31, 0x13, 0x26},
			 {0x80, 0x00, 0x00, 0x21, 0x31, 0x13, 0x26}, 86400,
			 {0x80, 0x00, 0x00, 0x22, 0x01, 0x01, 0x27}, 1798761600},
		// 12-hour mode: 11:59:59 AM is followed by 12 PM, 11:59:59 PM by 12 AM of the next day.
		RawWrite{"noon_12h", kMcp, {0xD9, 0x59, 0x51, 0x05, 0x01, 0x01, 0x26},
			 {0xD9, 0x59, 0x51, 0x25, 0x01, 0x01, 0x26}, 1,
			 {0x80, 0x00, 0x72, 0x25, 0x01, 0x01, 0x26}, k2026 + 12 * 3600},
		RawWrite{"midnight_12h", kDs, {0x59, 0x59, 0x71, 0x05, 0x01, 0x01, 0x26},
			 {0x59, 0x59, 0x71, 0x05, 0x01, 0x01, 0x26}, 1,
			 {0x00, 0x00, 0x52, 0x06, 0x02, 0x01, 0x26}, k2026 + 86400},
		RawWrite{"hour_13_in_12h_mode", kDs, {0x59, 0x59, 0x53, 0x05, 0x01, 0x01, 0x26},
			 {0x59, 0x59, 0x53, 0x05, 0x01, 0x01, 0x26}, 1,
			 {0x00, 0x00, 0x41, 0x05, 0x01, 0x01, 0x26}, k2026 + 3600},
		// The DS3231 counts 2100 (year 00) as a leap year, and its 29 February is no date.
		RawWrite{"ds_leap_2100", kDs, {0x59, 0x59, 0x23, 0x01, 0x28, 0x82, 0x00},
			 {0x59, 0x59, 0x23, 0x01, 0x28, 0x82, 0x00}, 1,
			 {0x00, 0x00, 0x00, 0x02, 0x29, 0x82, 0x00}, std::nullopt},
		// The century bit toggles at every 99 -> 00: 2199 rolls into 2000.
		RawWrite{"ds_century_toggles_back", kDs, {0x59, 0x59, 0x23, 0x03, 0x31, 0x92, 0x99},
			 {0x59, 0x59, 0x23, 0x03, 0x31, 0x92, 0x99}, 1,
			 {0x00, 0x00, 0x00, 0x04, 0x01, 0x01, 0x00}, vsim::kRtcFirstSecond},
		// No century on the MCP7940: 2099 rolls into 2000, a leap year by LPYR.
		RawWrite{"mcp_2099_rolls_into_2000", kMcp, {0xD9, 0x59, 0x23, 0x05, 0x31, 0x12, 0x99},
			 {0xD9, 0x59, 0x23, 0x25, 0x31, 0x12, 0x99}, 1,
			 {0x80, 0x00, 0x00, 0x26, 0x01, 0x21, 0x00}, vsim::kRtcFirstSecond},
		// Bits the chip does not have read 0; all ones count on from what is left:
		// 12-hour mode, the hour 1F steps to 1 PM without carrying into the day.
		RawWrite{"ds_all_ones", kDs, Bytes(7, 0xFF), {0x7F, 0x7F, 0x7F, 0x07, 0x3F, 0x9F, 0xFF}, 1,
			 {0x00, 0x00, 0x61, 0x07, 0x3F, 0x9F, 0xFF}, std::nullopt},
		RawWrite{"mcp_all_zeros_stops_it", kMcp, Bytes(7, 0x00), {0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00}, 5,
			 {0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00}, std::nullopt}),
	[](const auto &info) { return std::string(info.param.name); });

// Counting many seconds at once, as a read after a long while does, ends where
// counting them one by one does, from good and from impossible registers.
TEST(TimeRegisters, CountingAtOnceEqualsCountingEachSecond)
{
	const vsim::TimeRegisters starts[] = {
		{0x00, 0x00, 0x00, 0x05, 0x01, 0x01, 0x26}, {0x5A, 0x7F, 0x3F, 0x00, 0x3F, 0x1F, 0xFA},
		{0x58, 0x59, 0x71, 0x07, 0x28, 0x02, 0x00}, {0x30, 0x15, 0x5F, 0x03, 0x00, 0x00, 0x9A},
		{0x10, 0x59, 0x23, 0x01, 0x29, 0x02, 0x25}, {0x00, 0x0A, 0x19, 0x06, 0x30, 0x12, 0x99},
	};
	const std::uint64_t checkpoints[] = {1, 61, 3601, 86401, 800000};
	for (bool century : {false, true}) {
		for (const auto &start : starts) {
			vsim::TimeRegisters each = start;
			std::uint64_t counted = 0;
			for (std::uint64_t n : checkpoints) {
				for (; counted < n; counted++)
					vsim::count_seconds(each, 1, century);
				vsim::TimeRegisters once = start;
				vsim::count_seconds(once, n, century);
				EXPECT_EQ(once, each) << "after " << n << " s from " << ::testing::PrintToString(start);
			}
		}
	}
}

TEST(TimeRegisters, TwoCenturiesBringTheSameRegistersBack)
{
	// 2 x 36525 days: the date and the century bit come back, the weekday moves on
	// by 73050 mod 7 = 5 days; whole centuries split or not count the same.
	const vsim::TimeRegisters start{0x56, 0x34, 0x12, 0x05, 0x29, 0x02, 0x24};
	vsim::TimeRegisters r = start;
	vsim::count_seconds(r, 2 * 36525 * 86400ull, true);
	EXPECT_EQ(r, (vsim::TimeRegisters{0x56, 0x34, 0x12, 0x03, 0x29, 0x02, 0x24}));
	vsim::TimeRegisters split = start;
	vsim::count_seconds(split, 36525 * 86400ull, true);
	EXPECT_EQ(split[5], 0x82) << "one century: the bit set";
	vsim::count_seconds(split, 36525 * 86400ull, true);
	EXPECT_EQ(split, r);
	// The longest count there is ends, and in a time no chip can hold it would be
	// noticed only as a date.
	vsim::count_seconds(r, ~0ull, true);
	EXPECT_TRUE(vsim::registers_time(r, true));
}

TEST_F(Mcp, LpyrFollowsTheYearRegisterAlone)
{
	for (auto [year, lpyr] : {std::pair{0x00, 0x20}, {0x24, 0x20}, {0x25, 0x00}, {0x96, 0x20}, {0x99, 0x00}}) {
		ASSERT_TRUE(wr(0x06, {static_cast<std::uint8_t>(year)}));
		EXPECT_EQ(rd(0x05, 1)[0] & 0x20, lpyr) << std::hex << year;
	}
	ASSERT_TRUE(wr(0x05, {0x21}));
	EXPECT_EQ(rd(0x05, 1)[0], 0x01) << "LPYR cannot be written";
}

// What the battery keeps over a time off.
TEST_F(Mcp, RestoredWithVbatenItRanOnAndStampedThePowerFailure)
{
	ASSERT_TRUE(wr(0x00, {0x00}));
	clock.advance_ms(1);
	ASSERT_TRUE(wr(0x01, {0x34, 0x12, 0x0D, 0x29, 0x02, 0x24}));
	ASSERT_TRUE(wr(0x00, {0xD6}));
	ASSERT_TRUE(wr(0x20, {0x11, 0x22}));
	ASSERT_TRUE(wr(0x0A, {0x45}));
	clock.advance_ms(2);
	const auto saved = chip.registers();
	ASSERT_EQ(saved.size(), 0x60u);
	ASSERT_TRUE(chip.restore(saved, 3 * 3600 + 4));
	EXPECT_EQ(rd(0x00, 7), (Bytes{0x80 | 0x00, 0x35, 0x15, 0x3D, 0x29, 0x22, 0x24})) << "PWRFAIL set, 3 h 4 s later";
	EXPECT_EQ(rd(0x18, 8), (Bytes{0x34, 0x12, 0x29, 0xA2, 0x35, 0x15, 0x29, 0xA2}));
	EXPECT_EQ(rd(0x20, 2), (Bytes{0x11, 0x22}));
	EXPECT_EQ(rd(0x0A, 1)[0], 0x45);
	ASSERT_TRUE(wr(0x03, {0x0D}));
	EXPECT_EQ(rd(0x03, 1)[0], 0x2D) << "PWRFAIL cleared";
	EXPECT_EQ(rd(0x18, 8), Bytes(8, 0x00)) << "and with it the time stamps";
	EXPECT_FALSE(chip.restore(Bytes(0x13), 0)) << "a DS3231's registers";
}

TEST_F(Mcp, RestoredWithoutVbatenItLostItsPower)
{
	const auto saved = chip.registers(); // VBATEN clear, its reset value
	clock.advance_ms(5000);
	ASSERT_TRUE(chip.restore(saved, 60));
	EXPECT_EQ(rd(0x00, 9), (Bytes{0x00, 0x00, 0x00, 0x01, 0x01, 0x21, 0x00, 0x80, 0x00}));
	EXPECT_EQ(chip.time(), vsim::kRtcFirstSecond);
	clock.advance_ms(5000);
	EXPECT_EQ(rd(0x00, 1)[0], 0x00) << "its oscillator stopped";
}

TEST_F(Ds, RestoredItRanOnUnlessEoscStoppedIt)
{
	ASSERT_TRUE(wr(0x07, {0x30, 0x15}));
	ASSERT_TRUE(wr(0x0F, {0x00})); // OSF, EN32kHz clear
	auto saved = chip.registers();
	ASSERT_EQ(saved.size(), 0x13u);
	ASSERT_TRUE(chip.restore(saved, 86400 + 61));
	EXPECT_EQ(rd(0x00, 9), (Bytes{0x01, 0x01, 0x00, 0x06, 0x02, 0x01, 0x26, 0x30, 0x15}));
	EXPECT_EQ(rd(0x0F, 1)[0], 0x00);
	saved[0x0E] |= 0x80; // EOSC: no oscillator on the battery
	ASSERT_TRUE(chip.restore(saved, 3600));
	EXPECT_EQ(rd(0x00, 7), (Bytes{0x00, 0x00, 0x00, 0x05, 0x01, 0x01, 0x26})) << "the time stood";
	EXPECT_EQ(rd(0x0F, 1)[0], 0x80) << "OSF";
}

TEST(Calendar, RoundTripsAndWeekdays)
{
	struct Row {
		std::int64_t t;
		vsim::CivilTime c;
	};
	for (const auto &r : {Row{0, {1970, 1, 1, 0, 0, 0, 4}}, Row{951782400, {2000, 2, 29, 0, 0, 0, 2}},
			      Row{1709210096, {2024, 2, 29, 12, 34, 56, 4}}, Row{4107542399, {2100, 2, 28, 23, 59, 59, 0}},
			      Row{-1, {1969, 12, 31, 23, 59, 59, 3}}}) {
		const auto c = vsim::civil_from_seconds(r.t);
		EXPECT_EQ(c.year, r.c.year) << r.t;
		EXPECT_EQ(c.month, r.c.month) << r.t;
		EXPECT_EQ(c.day, r.c.day) << r.t;
		EXPECT_EQ(c.hour, r.c.hour) << r.t;
		EXPECT_EQ(c.minute, r.c.minute) << r.t;
		EXPECT_EQ(c.second, r.c.second) << r.t;
		EXPECT_EQ(c.weekday, r.c.weekday) << r.t;
		EXPECT_EQ(vsim::seconds_from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second), r.t);
	}
}

} // namespace
} // namespace simtest
