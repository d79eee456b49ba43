// The RTC chip models at register level on the I2C bus.
#include <gtest/gtest.h>

#include <memory>

#include "master.hpp"
#include "vsim/calendar.hpp"
#include "vsim/faults.hpp"
#include "vsim/i2c_bus.hpp"
#include "vsim/rtc.hpp"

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
	EXPECT_EQ(vsim::civil_from_seconds(chip.time()).hour, 23);
	ASSERT_TRUE(wr(0x02, {0x40 | 0x12})); // 12 AM is midnight
	EXPECT_EQ(vsim::civil_from_seconds(chip.time()).hour, 0);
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
	EXPECT_EQ(vsim::civil_from_seconds(chip.time()).year, 2000) << "century bit written 0";
	ASSERT_TRUE(wr(0x05, {0x86}));
	EXPECT_EQ(vsim::civil_from_seconds(chip.time()).year, 2100);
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

// Register values no driver writes: nibbles above 9 count on, a date the chip
// cannot hold is held at the end of its range.
struct ExtremeWrite {
	const char *name;
	vsim::RtcChipKind chip;
	std::uint8_t reg;
	Bytes data;
	std::int64_t time; // what the chip holds afterwards
};

void PrintTo(const ExtremeWrite &c, std::ostream *os) { *os << c.name; }

class ExtremeRegisters : public ::testing::TestWithParam<ExtremeWrite> {};

constexpr std::int64_t kEnd2099 = 4102444799;
constexpr std::int64_t kEnd2199 = 7258118399;

TEST_P(ExtremeRegisters, GiveATimeTheChipCanHold)
{
	FakeClock clock;
	vsim::Faults faults;
	vsim::I2cBus bus;
	const vsim::RtcConfig cfg{GetParam().chip, k2026, true, false};
	std::unique_ptr<vsim::RtcChip> chip;
	if (GetParam().chip == vsim::RtcChipKind::Mcp7940)
		chip = std::make_unique<vsim::Mcp7940>(clock.fn(), cfg, faults);
	else
		chip = std::make_unique<vsim::Ds3231>(clock.fn(), cfg, faults);
	bus.attach(chip->address(), chip.get());
	ASSERT_TRUE(bus.write_registers(chip->address(), GetParam().reg, GetParam().data));
	EXPECT_EQ(chip->time(), GetParam().time);
	const Bytes regs = bus.read_registers(chip->address(), 0x00, 7);
	const vsim::CivilTime c = vsim::civil_from_seconds(GetParam().time);
	EXPECT_EQ(regs[4], vsim::to_bcd(c.day)) << "reads back as valid BCD";
	EXPECT_EQ(regs[6], vsim::to_bcd(c.year % 100));
}

INSTANTIATE_TEST_SUITE_P(
	Rtc, ExtremeRegisters,
	::testing::Values(
		ExtremeWrite{"ds_century_year_ff", vsim::RtcChipKind::Ds3231, 0x05, {0x81, 0xFF}, kEnd2199},
		ExtremeWrite{"ds_all_ones", vsim::RtcChipKind::Ds3231, 0x00, Bytes(7, 0xFF), kEnd2199},
		ExtremeWrite{"ds_all_zeros", vsim::RtcChipKind::Ds3231, 0x00, Bytes(7, 0x00), vsim::kRtcFirstSecond},
		ExtremeWrite{"ds_seconds_5a", vsim::RtcChipKind::Ds3231, 0x00, {0x5A}, k2026 + 60},
		ExtremeWrite{"mcp_year_ff", vsim::RtcChipKind::Mcp7940, 0x06, {0xFF}, kEnd2099},
		ExtremeWrite{"mcp_all_ones", vsim::RtcChipKind::Mcp7940, 0x00, Bytes(7, 0xFF), kEnd2099},
		ExtremeWrite{"mcp_all_zeros", vsim::RtcChipKind::Mcp7940, 0x00, Bytes(7, 0x00), vsim::kRtcFirstSecond},
		ExtremeWrite{"mcp_last_second_of_2099", vsim::RtcChipKind::Mcp7940, 0x00,
			     {0xD9, 0x59, 0x23, 0x05, 0x31, 0x12, 0x99}, kEnd2099}),
	[](const auto &info) { return std::string(info.param.name); });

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
