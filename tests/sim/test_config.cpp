// Board files: a full file read, and refusals that name the file, line and reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "vsim/config.hpp"

namespace simtest {
namespace {

// Identity words, versions, readings, status and chip differ here from the default board, so a key
// that was accepted but not stored would show up as its default.
TEST(BoardFile, EveryKeyIsRead)
{
	const auto p = vsim::parse_board(R"(
[controller]
did0 = 0x18050103
did1 = 0x10A1606F
dc0 = 0x003F001F
hw_version = 4
sw_version = 301
adc_raw = [1, 2, 3, 4, 5, 65535]
adc_noise = 2
adc_drift = 5
adc_drift_period_s = 120
adc_seed = 42
status = 0x81
mat_ser = "MAT-0001"
ack_delay = 3
reply_delay = 4
erase_delay = 5
program_delay = 6

[rtc]
chip = "ds3231"
time = 1700000000
running = false
osf = true
)",
					 "full.toml");
	ASSERT_TRUE(p) << p.error().to_string();
	const auto &c = p.value().controller;
	EXPECT_EQ(c.did0, 0x18050103u);
	EXPECT_EQ(c.did1, 0x10A1606Fu);
	EXPECT_EQ(c.dc0, 0x003F001Fu);
	EXPECT_EQ(c.hw_version, 4u);
	EXPECT_EQ(c.sw_version, 301u);
	// 65535 is the highest reading a board file may give; the refused rows below hold 65536.
	EXPECT_EQ(c.adc_raw, (vsim::AdcRaw{1, 2, 3, 4, 5, 65535}));
	EXPECT_EQ(c.adc_noise, 2u);
	EXPECT_EQ(c.adc_drift, 5u);
	EXPECT_EQ(c.adc_drift_period_s, 120u);
	EXPECT_EQ(c.adc_seed, 42u);
	EXPECT_EQ(c.status, 0x81);
	// The string is built up to the first zero byte, so this also needs a zero right after the
	// eight characters in the field.
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(c.mat_ser.data())), "MAT-0001");
	EXPECT_EQ(c.ack_delay, 3u);
	EXPECT_EQ(c.reply_delay, 4u);
	EXPECT_EQ(c.erase_delay, 5u);
	EXPECT_EQ(c.program_delay, 6u);
	const auto &r = p.value().rtc;
	EXPECT_EQ(r.chip, vsim::RtcChipKind::Ds3231);
	EXPECT_EQ(r.time, 1700000000);
	EXPECT_FALSE(r.running);
	EXPECT_TRUE(r.osf);
}

// Neither section is required, and whatever a file leaves out keeps its default.
TEST(BoardFile, EmptyFileIsTheDefaultBoard)
{
	const auto p = vsim::parse_board("", "empty.toml");
	ASSERT_TRUE(p);
	const auto d = vsim::BoardConfig::defaults();
	EXPECT_EQ(p.value().controller.did0, 0x18050102u);
	EXPECT_EQ(p.value().controller.dc0, 0x007F007Fu);
	// Only a lower bound is held here. The exact default of 280 is pinned by the version tests of
	// the commands and the control files, which change with it.
	EXPECT_GE(p.value().controller.sw_version, 275u);
	EXPECT_EQ(p.value().controller.adc_raw, d.controller.adc_raw);
	EXPECT_EQ(p.value().controller.adc_noise, 0u) << "deterministic unless asked";
	EXPECT_EQ(p.value().rtc.chip, vsim::RtcChipKind::Mcp7940);
}

// The line counts from 1 over the whole text, blank lines included. The reason is matched as a
// substring, so a message may be reworded around it.
struct Refused {
	const char *name;
	const char *text;
	int line;
	const char *reason; // a part of it
};

void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

class RefusedFiles : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedFiles, NameFileLineAndReason)
{
	const auto p = vsim::parse_board(GetParam().text, "bad.toml");
	ASSERT_FALSE(p);
	EXPECT_EQ(p.error().file, "bad.toml");
	EXPECT_EQ(p.error().line, GetParam().line) << p.error().to_string();
	EXPECT_NE(p.error().reason.find(GetParam().reason), std::string::npos) << p.error().to_string();
	// rfind with position 0 can match only at the start, which makes this a prefix test: for
	// unknown_key the message must begin with "bad.toml:3:".
	EXPECT_EQ(p.error().to_string().rfind("bad.toml:" + std::to_string(GetParam().line) + ":", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
	BoardFile, RefusedFiles,
	::testing::Values(
		Refused{"unknown_key", "[controller]\ndid0 = 1\ndid3 = 2\n", 3, "unknown key \"did3\""},
		Refused{"unknown_section", "[controller]\n\n[spi]\nspeed = 1\n", 3, "unknown section \"spi\""},
		Refused{"wrong_type", "[controller]\nhw_version = \"two\"\n", 2, "hw_version: expected an integer"},
		Refused{"negative", "[controller]\nsw_version = -1\n", 2, "out of range"},
		Refused{"too_big", "[controller]\ndid0 = 0x100000000\n", 2, "out of range"},
		Refused{"adc_out_of_range", "[controller]\nadc_raw = [1, 2, 3, 4, 5,\n  65536]\n", 3, "adc_raw"},
		Refused{"adc_five_values", "\n[controller]\nadc_raw = [1, 2, 3, 4, 5]\n", 3, "six integers"},
		Refused{"adc_float", "[controller]\nadc_raw = [1, 2, 3, 4, 5, 6.5]\n", 2, "expected an integer"},
		Refused{"dc0_huge_flash", "[controller]\ndc0 = 0x007FFFFF\n", 2, "flash above 1 MiB"},
		Refused{"mat_ser_too_long", "[controller]\nmat_ser = \"0123456789012345678901234567890123456789X\"\n", 2,
			"40 bytes"},
		Refused{"chip_unknown", "[rtc]\n\nchip = \"ds1307\"\n", 3, "chip: expected"},
		Refused{"running_not_bool", "[rtc]\nrunning = 1\n", 2, "true or false"},
		Refused{"delay_too_long", "[controller]\nerase_delay = 10001\n", 2, "out of range 0..10000"},
		Refused{"time_before_2000", "[rtc]\ntime = 0\n", 2, "out of range"},
		Refused{"time_after_2199", "[rtc]\nchip = \"ds3231\"\ntime = 7258118400\n", 3, "out of range"},
		Refused{"mcp7940_after_2099", "[rtc]\ntime = 4102444800\n", 2, "MCP7940 cannot hold"},
		Refused{"mcp7940_named_after_the_time", "[rtc]\ntime = 4102444800\nchip = \"mcp7940\"\n", 2,
			"MCP7940 cannot hold"},
		Refused{"section_not_table", "controller = 5\n", 1, "expected a table"},
		Refused{"syntax", "[controller]\ndid0 = = 1\n", 2, ""},
		Refused{"duplicate_key", "[controller]\ndid0 = 1\ndid0 = 2\n", 3, ""}),
	[](const auto &info) { return std::string(info.param.name); });

TEST(BoardFile, Ds3231HoldsTheTwentySecondCentury)
{
	// The time stands before the chip on purpose. The default chip is the MCP7940, which ends with
	// 2099, so the limit can be applied only once the whole section is read. 7258118399 is the
	// last second of 2199.
	const auto p = vsim::parse_board("[rtc]\ntime = 7258118399\nchip = \"ds3231\"\n");
	ASSERT_TRUE(p) << p.error().to_string();
	EXPECT_EQ(p.value().rtc.time, 7258118399);
}

TEST(BoardFile, DefaultReadingsScaleToTheValuesTheyStandFor)
{
	// The host's scaling: 24.00 V, 3.00 V, 5.00 V and 3.60 V in hundredths.
	const auto r = vsim::BoardConfig::defaults().controller.adc_raw;
	// The shift rounds down, so each raw value is the smallest that reaches its voltage: 2247 *
	// 4375 >> 12 is 2400, while 2246 would give 2398. Lowering a default by one count breaks its
	// check.
	EXPECT_EQ((r[0] * 4375) >> 12, 2400);
	EXPECT_EQ((r[1] * 125) >> 10, 300);
	EXPECT_EQ((r[3] * 570) >> 12, 500);
	EXPECT_EQ((r[4] * 125) >> 10, 360);
}

TEST(BoardFile, LoadsFromDiskAndNamesAMissingFile)
{
	const std::string path = ::testing::TempDir() + "vsim_board.toml";
	{
		// The inner block closes the stream, which flushes the text to disk before the loader
		// opens the file.
		std::ofstream f(path);
		f << "[rtc]\nchip = \"none\"\n\n[controller]\nbogus = 1\n";
	}
	const auto p = vsim::load_board_file(path);
	ASSERT_FALSE(p);
	EXPECT_EQ(p.error().to_string().rfind(path + ":5:", 0), 0u) << p.error().to_string();
	// Removing the file cleans up and also turns the same path into the missing file for the
	// second half.
	std::remove(path.c_str());

	const auto missing = vsim::load_board_file(path);
	ASSERT_FALSE(missing);
	EXPECT_EQ(missing.error().line, 0);
	EXPECT_EQ(missing.error().file, path);
}

// A file that cannot be read at all has no position; its message gives the reason.
TEST(BoardFile, UnreadableFilesGiveTheReasonWithoutAPosition)
{
	// The directory itself serves as the second case: it exists, but it cannot be read as a file.
	const std::string dir = ::testing::TempDir();
	const struct {
		std::string path, message;
	} cases[] = {
		{dir + "vsim_no_such.toml", dir + "vsim_no_such.toml: cannot be read: No such file or directory"},
		{dir, dir + ": cannot be read: Is a directory"},
	};
	for (const auto &c : cases) {
		const auto p = vsim::load_board_file(c.path);
		ASSERT_FALSE(p) << c.path;
		// The whole message is compared, so a stray ":0:" after the path would fail. The reasons
		// are the system's own texts for ENOENT and EISDIR, which ties the test to that wording.
		EXPECT_EQ(p.error().to_string(), c.message);
	}
}

} // namespace
} // namespace simtest
