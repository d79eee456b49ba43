// The control files of the board: their text, and writes that are refused whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "case_name.hpp"
#include "master.hpp"
#include "vsim/controller.hpp"
#include "vsim/rtc.hpp"

namespace simtest {
namespace {

TEST(Control, AdcRawReadsAndWrites)
{
	Sim s;
	EXPECT_EQ(s.board.control_read("adc_raw"), "2247 2458 2048 3593 2950 2027\n");
	// The file takes any 16-bit value, beyond the 12-bit 4095 too, and the trailing newline that a
	// shell's echo adds.
	ASSERT_EQ(s.board.control_write("adc_raw", "0 1 4095 65535 10 20\n"), 0);
	// The write is checked twice, on the wire and by reading the file back, so a value kept only
	// for display would not pass.
	auto f = s.m.request(0x5A);
	ASSERT_TRUE(f);
	EXPECT_EQ(Master::app_payload(*f), (Bytes{0, 0, 0, 1, 0x0F, 0xFF, 0xFF, 0xFF, 0, 10, 0, 20}));
	EXPECT_EQ(s.board.control_read("adc_raw"), "0 1 4095 65535 10 20\n");
}

struct BadWrite {
	const char *file;
	const char *text;
};

void PrintTo(const BadWrite &c, std::ostream *os) { *os << c.file << " " << c.text; }

class RefusedWrites : public ::testing::TestWithParam<BadWrite> {};

// Comparing the file before and after catches writes applied in part. The telling rows begin well
// and fail later: "nak" before "bogus", or "5F 00 00", whose first byte still fits the last
// register.
TEST_P(RefusedWrites, ChangeNothing)
{
	Sim s;
	const std::string before = s.board.control_read(GetParam().file);
	EXPECT_EQ(s.board.control_write(GetParam().file, GetParam().text), -EINVAL);
	EXPECT_EQ(s.board.control_read(GetParam().file), before);
}

// Bounds are tried one step outside: 946684799 is the second before 2000, and 4294967296 is 2^32.
// The read-only files backlight and flash and an unknown name give the same -EINVAL. The texts
// hold spaces, signs and newlines, which GoogleTest does not allow in a test name, so case_name
// builds the name.
INSTANTIATE_TEST_SUITE_P(
	Control, RefusedWrites,
	::testing::Values(BadWrite{"adc_raw", "1 2 3 4 5"}, BadWrite{"adc_raw", "1 2 3 4 5 6 7"},
			  BadWrite{"adc_raw", "1 2 3 4 5 65536"}, BadWrite{"adc_raw", "1 2 3 4 5 -1"},
			  BadWrite{"adc_raw", "1 2 3 4 5 0x10"}, BadWrite{"adc_raw", ""},
			  BadWrite{"version", "3"}, BadWrite{"version", "3 4 5"}, BadWrite{"version", "3 x"},
			  BadWrite{"version", "4294967296 1"}, BadWrite{"rtc_time", "soon"},
			  BadWrite{"rtc_time", "-5"}, BadWrite{"rtc_time", "946684799"}, BadWrite{"rtc_time", "1 2"},
			  BadWrite{"rtc_time", "9223372036854775807"},
			  BadWrite{"rtc_time", "4102444800"}, // 2100 on the MCP7940: no century bit
			  BadWrite{"backlight", "1 2"}, BadWrite{"rtc_regs", "05"}, BadWrite{"rtc_regs", ""},
			  BadWrite{"rtc_regs", "05 1G"}, BadWrite{"rtc_regs", "05 100"}, BadWrite{"rtc_regs", "05 0x"},
			  BadWrite{"rtc_regs", "-1 00"}, BadWrite{"rtc_regs", "60 00"}, // past the MCP7940's SRAM
			  BadWrite{"rtc_regs", "5F 00 00"}, BadWrite{"rtc_regs", "00 80 x"},
			  BadWrite{"flash", "x"}, BadWrite{"fault", "nak\nbogus\n"}, BadWrite{"fault", "\n\n"},
			  BadWrite{"nonexistent", "1"}),
	[](const auto &info) { return case_name(info.index, std::string(info.param.file) + " " + info.param.text); });

// The new version shows in the next reply with no reset between: 300 is 0x012C, sent as a 32-bit
// value with the high byte first.
TEST(Control, VersionIsWhatTheFirmwareReports)
{
	Sim s;
	EXPECT_EQ(s.board.control_read("version"), "2 280\n");
	ASSERT_EQ(s.board.control_write("version", "3 300"), 0);
	auto f = s.m.request(0x51);
	ASSERT_TRUE(f);
	EXPECT_EQ(Master::app_payload(*f), (Bytes{0, 0, 0, 3, 0, 0, 0x01, 0x2C}));
}

TEST(Control, BacklightShowsTheLastReceived)
{
	Sim s;
	EXPECT_EQ(s.board.control_read("backlight"), "0 0\n");
	// The two big-endian words are 0x4E20 = 20000 and 0x19C8 = 6600, shown by the file in the same
	// order.
	ASSERT_EQ(s.m.command(0x5B, {0, 0, 0x4E, 0x20, 0, 0, 0x19, 0xC8}), 0xCC);
	EXPECT_EQ(s.board.control_read("backlight"), "20000 6600\n");
}

TEST(Control, FlashIsTheWholeFlash)
{
	Sim s;
	const std::string f = s.board.control_read("flash");
	ASSERT_EQ(f.size(), 256u * 1024);
	// The vector word is stored low byte first, as 00 80 00 20, so its top byte is at offset 3.
	// The cast is needed because char may be signed, and 0xFF would then compare as -1.
	EXPECT_EQ(static_cast<std::uint8_t>(f[3]), 0x20) << "the initial stack pointer 0x20008000";
	EXPECT_EQ(static_cast<std::uint8_t>(f[f.size() - 1]), 0xFF);
}

TEST(Control, RtcTimeFollowsTheChip)
{
	Sim s;
	EXPECT_EQ(s.board.control_read("rtc_time"), "1767225600\n");
	s.clock.advance_ms(2500);
	// Only whole seconds count: 2500 ms moves the time on by 2.
	EXPECT_EQ(s.board.control_read("rtc_time"), "1767225602\n");
	ASSERT_EQ(s.board.control_write("rtc_time", "1709210096\n"), 0);
	auto f = s.m.request(0x56, {0x6F, 0x00, 7});
	ASSERT_TRUE(f);
	// 1709210096 is 2024-02-29T12:34:56, a Thursday. Some BCD fields carry flags: 0xD6 is 56
	// seconds with the start bit 0x80, 0x25 is weekday 5 with the oscillator-running bit 0x20, and
	// 0x22 is month 2 with the leap-year bit 0x20.
	EXPECT_EQ(Master::app_payload(*f), (Bytes{0xD6, 0x34, 0x12, 0x25, 0x29, 0x22, 0x24}));
}

TEST(Control, RtcRegsWriteRawBytesAndShowEveryRegister)
{
	Sim s;
	// 31 February, 25 o'clock: the chip takes it as written.
	ASSERT_EQ(s.board.control_write("rtc_regs", "0x02 0x25 0x05 0x31 0x02\n"), 0);
	// The first number is the start register and the rest are consecutive bytes: hour 25, weekday
	// 05, day 31, month 02. No such date exists, so the time reads as a word instead of a number.
	EXPECT_EQ(s.board.control_read("rtc_time"), "invalid\n");
	auto f = s.m.request(0x56, {0x6F, 0x00, 7});
	ASSERT_TRUE(f);
	// The weekday was written as 05 but reads 0x25, because the chip itself reports the running
	// oscillator in bit 0x20.
	EXPECT_EQ(Master::app_payload(*f), (Bytes{0x80, 0x00, 0x25, 0x25, 0x31, 0x02, 0x26}));
	const std::string regs = s.board.control_read("rtc_regs");
	EXPECT_TRUE(regs.starts_with("00: 80 00 25 25 31 02 26 80 00 00 00 00 00 00 00 00\n10: ")) << regs;
	EXPECT_EQ(std::count(regs.begin(), regs.end(), '\n'), 6) << "0x60 registers, 16 a line";
	// The time block wraps from 1F (a read-only time stamp) to 00 for writes too.
	ASSERT_EQ(s.board.control_write("rtc_regs", "1F AA 80 00 12"), 0);
	// AA falls on 1F, and the next three bytes land on 00 to 02 as seconds with the start bit
	// kept, minutes 0 and hour 12. The date is still the one written before.
	EXPECT_EQ(s.board.control_read("rtc_time"), "invalid\n") << "day 31 February";
	ASSERT_EQ(s.board.control_write("rtc_regs", "04 28"), 0);
	EXPECT_EQ(s.board.control_read("rtc_time"), "1772280000\n") << "2026-02-28T12:00:00";
	// 0x52 is the 12-hour flag 0x40 over BCD 12 with the PM bit 0x20 clear.
	ASSERT_EQ(s.board.control_write("rtc_regs", "02 52"), 0);
	EXPECT_EQ(s.board.control_read("rtc_time"), "1772236800\n") << "12 AM in 12-hour mode is midnight";
}

TEST(Control, RtcTimeWithoutAChip)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.rtc.chip = vsim::RtcChipKind::None;
	Sim s(cfg);
	EXPECT_EQ(s.board.rtc(), nullptr);
	EXPECT_EQ(s.board.control_read("rtc_time"), "");
	// The value is one that a board with a chip accepts, so -ENODEV can only come from the missing
	// chip, unlike the -EINVAL for bad text.
	EXPECT_EQ(s.board.control_write("rtc_time", "1767225600"), -ENODEV);
	EXPECT_EQ(s.board.control_read("rtc_regs"), "");
	EXPECT_EQ(s.board.control_write("rtc_regs", "00 00"), -ENODEV);
	auto f = s.m.request(0x56, {0x6F, 0x00, 2});
	ASSERT_TRUE(f);
	// The I2C read is still acknowledged and answered at full length; an absent device shows only
	// as 0xFF bytes.
	EXPECT_EQ(Master::app_payload(*f), (Bytes{0xFF, 0xFF}));
}

TEST(Control, Ds3231Board)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.rtc.chip = vsim::RtcChipKind::Ds3231;
	Sim s(cfg);
	ASSERT_NE(s.board.rtc(), nullptr);
	EXPECT_EQ(s.board.rtc()->address(), 0x68);
	auto mcp = s.m.request(0x56, {0x6F, 0x00, 2});
	ASSERT_TRUE(mcp);
	// The board carries one RTC, so the MCP7940's address is empty here.
	EXPECT_EQ(Master::app_payload(*mcp), (Bytes{0xFF, 0xFF}));
	auto ds = s.m.request(0x56, {0x68, 0x0F, 1});
	ASSERT_TRUE(ds);
	EXPECT_EQ(Master::app_payload(*ds), (Bytes{0x08}));
	// The first second of 2100 and the last of 2199. The MCP7940 board refuses the first of these.
	for (const char *t : {"4102444800", "7258118399"}) {
		EXPECT_EQ(s.board.control_write("rtc_time", t), 0) << "the DS3231 holds 2100..2199";
		EXPECT_EQ(s.board.control_read("rtc_time"), std::string(t) + "\n");
	}
	EXPECT_EQ(s.board.control_write("rtc_time", "7258118400"), -EINVAL);
}

// Each line arms one fault, and reading gives back the same text that was written, so the file's
// output can serve as its input. "clear" drops them all.
TEST(Control, FaultFileTakesSeveralLinesAndListsThem)
{
	Sim s;
	ASSERT_EQ(s.board.control_write("fault", "nak 0x5A\nsilence\n"), 0);
	EXPECT_EQ(s.board.control_read("fault"), "nak 0x5A\nsilence\n");
	ASSERT_EQ(s.board.control_write("fault", "clear\n"), 0);
	EXPECT_EQ(s.board.control_read("fault"), "");
}

TEST(Control, NamesAndModes)
{
	std::vector<std::string> names;
	std::vector<std::string> writable;
	for (const auto &c : vsim::Board::controls()) {
		names.emplace_back(c.name);
		if (c.write)
			writable.emplace_back(c.name);
		// A record's mode and kind agree with what it can do.
		EXPECT_EQ(c.mode, c.write ? 0644u : 0444u) << c.name;
		EXPECT_EQ(c.binary, c.name == "flash") << c.name;
		EXPECT_EQ(c.takes.empty(), !c.write) << c.name;
	}
	// Both lists are compared in order, so adding, renaming or moving a control means changing
	// them here.
	EXPECT_EQ(names, (std::vector<std::string>{"adc_raw", "version", "backlight", "flash", "rtc_time", "rtc_regs",
						    "fault"}));
	EXPECT_EQ(writable, (std::vector<std::string>{"adc_raw", "version", "rtc_time", "rtc_regs", "fault"}));
}

} // namespace
} // namespace simtest
