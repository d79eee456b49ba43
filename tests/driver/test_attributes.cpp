// What every attribute shows and accepts: start values, the analog formatting,
// AdcBin clamping, identification, backlight stores, the memory window.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "fixture.hpp"

namespace vumotest {
namespace {

// The order is shared by AdcRaw's initializers, the expected texts and the six words of AdcBin;
// index i means the same channel in all of them.
const char *const kAdcFiles[6] = {"UVers", "UBatV3", "TempBoard", "UV5Vsys", "UV3V6Bat", "TempTIVA"};

// Both words are all ones, so each field shows its own mask: 7 for three bits, F for four, 3 for
// two, 1 for one.
const char *const kDidStart = "DID0: FFFFFFFF\nDID1: FFFFFFFF\n##############\nDID0Ver: 7\nClass: FF\nRevMaj: FF\n"
			      "RevMin: FF\n##############\nDID1Ver: F\nFamily: F\nPartNo: FF\nPinCnt: 7\nTempRange: 7\n"
			      "PackageType: 3\nRoHSComp: 1\nQualStat: 3\n";

class Attributes : public Driver {
protected:
	// Six 32-bit words, 24 bytes. A short or failed read is reported and yields zeros, so the
	// caller still gets a defined record to compare.
	std::array<std::int32_t, 6> adc_record()
	{
		std::vector<std::uint8_t> out;
		EXPECT_EQ(read_at("/vumo/tiva/adc/AdcBin", 0, 24, &out), 24);
		std::array<std::int32_t, 6> rec{};
		if (out.size() == 24)
			std::memcpy(rec.data(), out.data(), 24);
		return rec;
	}
	// Waits until the first burst on the wire has ended, so what the poll fetched is there to be
	// read. A failed assertion returns from this helper only, not from the test that called it.
	void first_poll()
	{
		auto b = run_bursts(1);
		ASSERT_EQ(b.size(), 1u);
	}
};

TEST_F(Attributes, StartValuesBeforeTheFirstPoll)
{
	boot();
	// Has to come between boot() and load(): the node exists only after boot(), and the module
	// must not reach the controller even once.
	remove_node(); // the poll never gets through
	ASSERT_EQ(load(), 0);
	// Five timer periods, so several expiries have passed without changing the start values.
	run(5000);
	EXPECT_EQ(read_text("/vumo/tiva/did"), kDidStart);
	EXPECT_EQ(read_text("/vumo/tiva/uptime"), "0");
	EXPECT_EQ(read_text("/vumo/tiva/firmware/version"), "-1 -1");
	// These are the texts of a zero record, not of zero readings. TempBoard shows 0.00 here, while
	// a raw 0 that was really polled gives 125.00. UVers and TempTIVA aren't zero because their
	// offsets are added when the text is made.
	const char *want[6] = {"0.40", "0.00", "0.00", "0.00", "0.00", "147.50"};
	for (int i = 0; i < 6; ++i)
		EXPECT_EQ(read_text(std::string("/vumo/tiva/adc/") + kAdcFiles[i]), want[i]) << kAdcFiles[i];
	EXPECT_EQ(adc_record(), (std::array<std::int32_t, 6>{}));
}

TEST_F(Attributes, IdentificationAfterThePoll)
{
	start();
	first_poll();
	// The fields can be checked against the words by hand. The low byte of DID1 is 6E, binary 011
	// 01 1 10: TempRange 3, PackageType 1, RoHSComp 1, QualStat 2. The next byte, 60, starts with
	// 011, which is PinCnt 3.
	EXPECT_EQ(read_text("/vumo/tiva/did"), "DID0: 18050102\nDID1: 10A1606E\n##############\nDID0Ver: 1\nClass: 5\n"
					       "RevMaj: 1\nRevMin: 2\n##############\nDID1Ver: 1\nFamily: 0\nPartNo: A1\n"
					       "PinCnt: 3\nTempRange: 3\nPackageType: 1\nRoHSComp: 1\nQualStat: 2\n");
	EXPECT_EQ(read_text("/vumo/tiva/firmware/version"), "2 280");
}

// Raw readings on the controller, what the files show and what AdcBin holds.
struct AdcCase {
	vsim::AdcRaw raw;
	std::array<const char *, 6> text;
	// Not the raw readings, except for the last word: voltages are in hundredths, TempBoard is in
	// tenths of a degree, and TempTIVA stays raw and is converted only for its text.
	std::array<std::int32_t, 6> record;
};

class AdcFormatting : public Attributes, public ::testing::WithParamInterface<AdcCase> {};

TEST_P(AdcFormatting, TextsAndRecord)
{
	const auto &c = GetParam();
	auto cfg = vsim::BoardConfig::defaults();
	// Set before start(), so that the very first poll already fetches these readings.
	cfg.controller.adc_raw = c.raw;
	start(cfg);
	first_poll();
	for (int i = 0; i < 6; ++i)
		EXPECT_EQ(read_text(std::string("/vumo/tiva/adc/") + kAdcFiles[i]), c.text[i]) << kAdcFiles[i];
	EXPECT_EQ(adc_record(), c.record);
}

// Conversions cut instead of rounding: the 3V channel's 4095 * 500 / 4096 is 499.87 and gives 499,
// "4.99". UVers adds 0.40 in the text only, so 2400 reads "24.40". TempTIVA fits 147.50 - raw *
// 187.5 / 4096, with the product cut to hundredths: 2027 gives 92.78 and so 54.72. TempBoard stops
// at 125.00 below 200 and at -25.00 from 3705 on, hence the pairs 199/200 and 3704/3705. The
// record -5 has a whole part of zero, yet its text must keep the minus sign.
INSTANTIATE_TEST_SUITE_P(
	Raw, AdcFormatting,
	::testing::Values(
		AdcCase{{2247, 2458, 2048, 3593, 2949, 2027},
			{"24.40", "3.00", "25.00", "5.00", "3.59", "54.72"},
			{2400, 300, 250, 500, 359, 2027}},
		AdcCase{{0xFFF, 0xFFF, 0, 0xFFF, 0xFFF, 0},
			{"44.13", "4.99", "125.00", "5.69", "4.99", "147.50"},
			{4373, 499, 1250, 569, 499, 0}},
		AdcCase{{1000, 0, 199, 0, 0, 2048}, {"11.08", "0.00", "125.00", "0.00", "0.00", "53.75"}, {1068, 0, 1250, 0, 0, 2048}},
		AdcCase{{0, 0, 200, 0, 0, 4095}, {"0.40", "0.00", "124.90", "0.00", "0.00", "-39.95"}, {0, 0, 1249, 0, 0, 4095}},
		AdcCase{{1, 1, 351, 1, 1, 1}, {"0.41", "0.00", "100.00", "0.00", "0.00", "147.46"}, {1, 0, 1000, 0, 0, 1}},
		AdcCase{{2, 2, 352, 2, 2, 2}, {"0.42", "0.00", "100.00", "0.00", "0.00", "147.41"}, {2, 0, 1000, 0, 0, 2}},
		AdcCase{{65535, 65535, 1000, 65535, 65535, 65535},
			{"700.38", "79.99", "58.60", "91.19", "79.99", "-2852.45"},
			{69998, 7999, 586, 9119, 7999, 65535}},
		AdcCase{{0, 0, 3704, 0, 0, 0}, {"0.40", "0.00", "-24.90", "0.00", "0.00", "147.50"}, {0, 0, -249, 0, 0, 0}},
		AdcCase{{0, 0, 3705, 0, 0, 0}, {"0.40", "0.00", "-25.00", "0.00", "0.00", "147.50"}, {0, 0, -250, 0, 0, 0}},
		AdcCase{{0, 0, 65535, 0, 0, 0}, {"0.40", "0.00", "-25.00", "0.00", "0.00", "147.50"}, {0, 0, -250, 0, 0, 0}},
		AdcCase{{0, 0, 3066, 0, 0, 0}, {"0.40", "0.00", "-1.50", "0.00", "0.00", "147.50"}, {0, 0, -15, 0, 0, 0}},
		AdcCase{{0, 0, 3039, 0, 0, 0}, {"0.40", "0.00", "-0.50", "0.00", "0.00", "147.50"}, {0, 0, -5, 0, 0, 0}}));

// AdcBin is 24 bytes: reads are clamped to the record.
struct BinCase {
	std::int64_t offset;
	std::size_t count;
	// The smaller of count and the bytes left after offset; 0, not an error, at the end or past
	// it.
	long result;
};

class AdcBinReads : public Attributes, public ::testing::WithParamInterface<BinCase> {};

TEST_P(AdcBinReads, ClampedToTheRecord)
{
	const auto &c = GetParam();
	start();
	first_poll();
	// The whole record serves as the reference: a partial read has to return the same bytes from
	// its offset on.
	auto rec = adc_record();
	std::vector<std::uint8_t> out;
	EXPECT_EQ(read_at("/vumo/tiva/adc/AdcBin", c.offset, c.count, &out), c.result);
	if (c.result > 0) {
		ASSERT_EQ(out.size(), static_cast<std::size_t>(c.result));
		EXPECT_EQ(std::memcmp(out.data(), reinterpret_cast<const std::uint8_t *>(rec.data()) + c.offset, out.size()), 0);
	}
}

// Offset 20 leaves 4 bytes, so a count of 8 gives 4. Offsets 24 and 25 are the first ones with
// nothing left. Offset 23 shows that reads needn't be aligned to a word.
INSTANTIATE_TEST_SUITE_P(Ranges, AdcBinReads,
			 ::testing::Values(BinCase{0, 24, 24}, BinCase{0, 100, 24}, BinCase{20, 8, 4}, BinCase{20, 4, 4},
					   BinCase{23, 1, 1}, BinCase{23, 2, 1}, BinCase{4, 4, 4}, BinCase{24, 8, 0},
					   BinCase{25, 1, 0}));

// Backlight stores: the result of the write and what reaches the controller at
// the next expiry (period and on-time), or nothing at all.
struct BacklightCase {
	const char *file;
	std::string text;
	// Number of characters taken, or a negative errno. A clamped value still counts as fully
	// written, and a final newline is included: "50\n" gives 3.
	long result;
	// Empty when the store is refused; then no frame at all may follow.
	std::optional<std::pair<std::uint32_t, std::uint32_t>> sent; // period, on-time
};

class BacklightStore : public Attributes, public ::testing::WithParamInterface<BacklightCase> {};

TEST_P(BacklightStore, ClampsOrRefuses)
{
	const auto &c = GetParam();
	start();
	first_poll();
	// Drops the first poll's traffic, so whatever frames() returns later comes from the store.
	clear_wire();
	EXPECT_EQ(write_text(std::string("/vumo/tiva/backlight/") + c.file, c.text), c.result);
	// Long enough for one expiry of the 1000-tick timer with its slack, too short for a second
	// one.
	run(1100);
	auto f = frames();
	if (!c.sent) {
		EXPECT_TRUE(f.empty());
		return;
	}
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0].cmd, 0x5B);
	vsim::Backlight bl;
	// Compares what the controller ended up with, not the frame's bytes, so the test doesn't
	// depend on their layout. The copy is made under the board's lock.
	with_board([&](vsim::Board &b) { bl = b.controller().backlight(); });
	EXPECT_EQ(bl.period, c.sent->first);
	EXPECT_EQ(bl.on_time, c.sent->second);
}

// The period stays at 50000 while only the duty cycle is written, so duty(7) is an on-time of
// 3500.
std::pair<std::uint32_t, std::uint32_t> duty(std::uint32_t d)
{
	return {50000, 50000 * d / 100};
}

// With no duty cycle written, the on-time follows the period in full.
std::pair<std::uint32_t, std::uint32_t> period(std::uint32_t p)
{
	return {p, p};
}

// Duty cycles are clamped to 0..100 and periods to 5000..1000000. The number is parsed as signed
// 64-bit: its largest value is clamped, while twenty nines are out of range. 4294967296 would be 0
// in 32 bits and end at 5000, so the expected 1000000 shows that clamping comes before narrowing.
// Texts of up to 31 characters are accepted, 32 give ENOMEM. One trailing newline is allowed, a
// second one or a space isn't. Test names use the index because the texts contain characters a
// name can't have.
INSTANTIATE_TEST_SUITE_P(
	Texts, BacklightStore,
	::testing::Values(BacklightCase{"dutycycle", "150", 3, duty(100)}, BacklightCase{"dutycycle", "100", 3, duty(100)},
			  BacklightCase{"dutycycle", "101", 3, duty(100)}, BacklightCase{"dutycycle", "0", 1, duty(0)},
			  BacklightCase{"dutycycle", "-5", 2, duty(0)}, BacklightCase{"dutycycle", "50\n", 3, duty(50)},
			  BacklightCase{"dutycycle", "+7", 2, duty(7)},
			  BacklightCase{"dutycycle", "9223372036854775807", 19, duty(100)},
			  BacklightCase{"dutycycle", "-9223372036854775808", 20, duty(0)},
			  BacklightCase{"dutycycle", std::string(30, '0') + "1", 31, duty(1)},
			  BacklightCase{"dutycycle", std::string(31, '0') + "1", -ENOMEM, std::nullopt},
			  BacklightCase{"dutycycle", "abc", -EINVAL, std::nullopt},
			  BacklightCase{"dutycycle", "5 ", -EINVAL, std::nullopt},
			  BacklightCase{"dutycycle", "50\n\n", -EINVAL, std::nullopt},
			  BacklightCase{"dutycycle", "99999999999999999999", -ERANGE, std::nullopt},
			  BacklightCase{"period", "100", 3, period(5000)}, BacklightCase{"period", "4999", 4, period(5000)},
			  BacklightCase{"period", "5000", 4, period(5000)}, BacklightCase{"period", "5001", 4, period(5001)},
			  BacklightCase{"period", "999999", 6, period(999999)},
			  BacklightCase{"period", "1000000", 7, period(1000000)},
			  BacklightCase{"period", "2000000", 7, period(1000000)},
			  BacklightCase{"period", "4294967296", 10, period(1000000)},
			  BacklightCase{"period", "-1", 2, period(5000)},
			  BacklightCase{"period", "20000x", -EINVAL, std::nullopt}),
	[](const auto &info) { return std::string(info.param.file) + "_" + std::to_string(info.index); });

// The memory window after the first poll (flash and SRAM sizes known), as
// boundary pairs of every region.
struct MemCase {
	bool write;
	std::int64_t offset;
	std::size_t count;
	// Bytes transferred or a negative errno, exactly as the file call returns it.
	long result;
	const char *log; // the handler's message, or null
};

class MemoryWindow : public Attributes, public ::testing::WithParamInterface<MemCase> {};

TEST_P(MemoryWindow, RegionsAndErrors)
{
	const auto &c = GetParam();
	start();
	first_poll();
	// Taken after the first poll, so lines logged by loading and polling aren't counted against
	// the access.
	auto mark = log_mark();
	std::vector<std::uint8_t> buf(c.count, 0x5A);
	long n = c.write ? write_at("/vumo/tiva/mem/mem", c.offset, buf.data(), c.count)
			 : read_at("/vumo/tiva/mem/mem", c.offset, c.count, nullptr);
	EXPECT_EQ(n, c.result);
	auto lines = log_since(mark);
	if (c.log) {
		// Exactly one line is allowed, which also catches a handler that reports the same error
		// twice.
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_EQ(lines[0], c.log);
	} else {
		EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
	}
}

// Added to an offset to set a bit above the low 32. Such accesses are expected to behave as if it
// weren't there, though the error message prints the whole offset.
constexpr std::int64_t k4G = std::int64_t{1} << 32;

// Names have to be unique within a suite, and direction, offset and count together identify a
// case: the first read becomes read_0_4.
std::string mem_case_name(const ::testing::TestParamInfo<MemCase> &info)
{
	char name[64];
	std::snprintf(name, sizeof(name), "%s_%llX_%zu", info.param.write ? "write" : "read",
		      static_cast<unsigned long long>(info.param.offset), info.param.count);
	return name;
}

// Each region is tested with its last word inside and the first word beyond it, for example
// 0x3FFFC and 0x40000. An address that isn't a multiple of 4 gives EFAULT and is logged in
// decimal, unlike the hexadecimal EACCES message. Fewer than 4 bytes are refused, but a larger
// buffer is fine and still gets a single word, so 4096 returns 4.
INSTANTIATE_TEST_SUITE_P(
	Reads, MemoryWindow,
	::testing::Values(
		MemCase{false, 0x00000000, 4, 4, nullptr}, MemCase{false, 0x0003FFFC, 4, 4, nullptr},
		MemCase{false, 0x00040000, 4, -EACCES, "mem_read: Invalid address (0x40000) or length (4)\n"},
		MemCase{false, 0x1FFFFFFC, 4, -EACCES, "mem_read: Invalid address (0x1FFFFFFC) or length (4)\n"},
		MemCase{false, 0x20000000, 4, 4, nullptr}, MemCase{false, 0x20007FFC, 4, 4, nullptr},
		MemCase{false, 0x20008000, 4, -EACCES, "mem_read: Invalid address (0x20008000) or length (4)\n"},
		MemCase{false, 0x22000000, 4, 4, nullptr}, MemCase{false, 0x220FFFFC, 4, 4, nullptr},
		MemCase{false, 0x22100000, 4, -EACCES, "mem_read: Invalid address (0x22100000) or length (4)\n"},
		MemCase{false, 0x3FFFFFFC, 4, -EACCES, "mem_read: Invalid address (0x3FFFFFFC) or length (4)\n"},
		MemCase{false, 0x40000000, 4, 4, nullptr}, MemCase{false, 0x400FFFFC, 4, 4, nullptr},
		MemCase{false, 0x40100000, 4, -EACCES, "mem_read: Invalid address (0x40100000) or length (4)\n"},
		MemCase{false, 0x42000000, 4, 4, nullptr}, MemCase{false, 0x43FFFFFC, 4, 4, nullptr},
		MemCase{false, 0x44000000, 4, -EACCES, "mem_read: Invalid address (0x44000000) or length (4)\n"},
		MemCase{false, 0xFFFFFFFC, 4, -EACCES, "mem_read: Invalid address (0xFFFFFFFC) or length (4)\n"},
		MemCase{false, 0x40000002, 4, -EFAULT, "mem_read: Invalid address: 1073741826\n"},
		MemCase{false, 0x40000001, 4, -EFAULT, "mem_read: Invalid address: 1073741825\n"},
		MemCase{false, 0x40000000, 3, -EINVAL, "mem_read: Buffer too small: 3\n"},
		MemCase{false, 0x40000000, 2, -EINVAL, "mem_read: Buffer too small: 2\n"},
		MemCase{false, 0x40000000, 4096, 4, nullptr},
		MemCase{false, k4G + 0x40000000, 4, 4, nullptr},
		MemCase{false, k4G + 0x40100000, 4, -EACCES, "mem_read: Invalid address (0x140100000) or length (4)\n"}),
	mem_case_name);

// Differs from reading in two ways: the flash range from 0 is refused although it can be read, and
// the count has to be exactly 4, so 8 fails as well as 3.
INSTANTIATE_TEST_SUITE_P(
	Writes, MemoryWindow,
	::testing::Values(
		MemCase{true, 0x00000000, 4, -EACCES,
			"mem_write: Invalid address (0x0) or length (4) or range is read-only!\n"},
		MemCase{true, 0x0003FFFC, 4, -EACCES,
			"mem_write: Invalid address (0x3FFFC) or length (4) or range is read-only!\n"},
		MemCase{true, 0x20000000, 4, 4, nullptr}, MemCase{true, 0x20007FFC, 4, 4, nullptr},
		MemCase{true, 0x20008000, 4, -EACCES,
			"mem_write: Invalid address (0x20008000) or length (4) or range is read-only!\n"},
		MemCase{true, 0x220FFFFC, 4, 4, nullptr},
		MemCase{true, 0x22100000, 4, -EACCES,
			"mem_write: Invalid address (0x22100000) or length (4) or range is read-only!\n"},
		MemCase{true, 0x400FFFFC, 4, 4, nullptr},
		MemCase{true, 0x40100000, 4, -EACCES,
			"mem_write: Invalid address (0x40100000) or length (4) or range is read-only!\n"},
		MemCase{true, 0x43FFFFFC, 4, 4, nullptr},
		MemCase{true, 0x44000000, 4, -EACCES,
			"mem_write: Invalid address (0x44000000) or length (4) or range is read-only!\n"},
		MemCase{true, 0x20000002, 4, -EFAULT, "mem_write: Invalid address: 536870914\n"},
		MemCase{true, 0x20000000, 8, -EINVAL, "mem_write: Invalid buffer size: 8 (must be 4)\n"},
		MemCase{true, 0x20000000, 3, -EINVAL, "mem_write: Invalid buffer size: 3 (must be 4)\n"},
		MemCase{true, k4G + 0x20000000, 4, 4, nullptr}),
	mem_case_name);

// No ticks are run between start() and the first three reads, so no poll has yet supplied the
// sizes. The range at 0x40000000 doesn't depend on them and works at once.
TEST_F(Attributes, FlashAndSramAreReachableOnlyOnceDc0IsKnown)
{
	start();
	EXPECT_EQ(read_at("/vumo/tiva/mem/mem", 0, 4, nullptr), -EACCES);
	EXPECT_EQ(read_at("/vumo/tiva/mem/mem", 0x20000000, 4, nullptr), -EACCES);
	EXPECT_EQ(read_at("/vumo/tiva/mem/mem", 0x40000000, 4, nullptr), 4);
	first_poll();
	EXPECT_EQ(read_at("/vumo/tiva/mem/mem", 0, 4, nullptr), 4);
	EXPECT_EQ(read_at("/vumo/tiva/mem/mem", 0x20000000, 4, nullptr), 4);
}

TEST_F(Attributes, WordWrittenIsReadBack)
{
	start();
	first_poll();
	clear_wire();
	const std::uint32_t value = 0xDEADBEEF;
	ASSERT_EQ(write_at("/vumo/tiva/mem/mem", 0x20000100, &value, 4), 4);
	auto f = frames();
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0].cmd, 0x59);
	// Address and value travel with the most significant byte first, whereas user space passes the
	// word in the host's own byte order.
	EXPECT_EQ(f[0].data, (std::vector<std::uint8_t>{0x20, 0x00, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}));
	std::vector<std::uint8_t> out;
	ASSERT_EQ(read_at("/vumo/tiva/mem/mem", 0x20000100, 4, &out), 4);
	std::uint32_t back = 0;
	// Copied back in host order, so the comparison holds only if the driver reverses its own
	// conversion on the way in.
	std::memcpy(&back, out.data(), 4);
	EXPECT_EQ(back, value);
}

// Controller trouble reaches user space as EIO, with the exact result in the log.
struct MemFailure {
	const char *name;
	bool write;
	// Removes the device node before the access, so opening it fails before any frame is sent.
	bool node_missing;
	// Armed after the first poll, so that the poll itself isn't hit. The command in it matches the
	// access under test: 0x58 for reads, 0x59 for writes.
	std::optional<vsim::FrameFault> fault;
	const char *log;
};

class MemoryFailure : public Attributes, public ::testing::WithParamInterface<MemFailure> {};

TEST_P(MemoryFailure, IsEIO)
{
	const auto &c = GetParam();
	start();
	first_poll();
	if (c.node_missing)
		remove_node();
	if (c.fault)
		arm(*c.fault);
	const std::uint32_t value = 1;
	long n = c.write ? write_at("/vumo/tiva/mem/mem", 0x20000000, &value, 4)
			 : read_at("/vumo/tiva/mem/mem", 0x20000000, 4, nullptr);
	EXPECT_EQ(n, -EIO);
	// User space sees the same EIO for every cause; only this text tells them apart. The count
	// covers the whole log, so the message must not have appeared during the load or the poll
	// either.
	EXPECT_EQ(log_count(c.log), 1u) << c.log;
	// The SPI mutex was given back: the next access works.
	if (c.node_missing)
		restore_node();
	// Removes a fault that may still be queued, so the final read meets a working controller.
	with_board([](vsim::Board &b) { b.faults().frame.clear(); });
	EXPECT_EQ(read_at("/vumo/tiva/mem/mem", 0x40000000, 4, nullptr), 4);
}

// The number in parentheses is the result of the failed command: a refused frame and one that is
// never acknowledged have to be logged with different values. The two cases without a device have
// none, as no command was started.
INSTANTIATE_TEST_SUITE_P(
	Causes, MemoryFailure,
	::testing::Values(MemFailure{"read_no_device", false, true, std::nullopt, "mem_read: kf_open_locked failed\n"},
			  MemFailure{"write_no_device", true, true, std::nullopt, "mem_write: kf_open_locked failed\n"},
			  MemFailure{"read_nak", false, false, vsim::FrameFault{vsim::FrameFaultKind::Nak, 0x58, 0},
				     "mem_read: TivaCmdGetAddress failed (-70)\n"},
			  MemFailure{"write_nak", true, false, vsim::FrameFault{vsim::FrameFaultKind::Nak, 0x59, 0},
				     "mem_write: TivaCmdSetAddress failed (-70)\n"},
			  MemFailure{"write_timeout", true, false, vsim::FrameFault{vsim::FrameFaultKind::NoAck, 0x59, 0},
				     "mem_write: TivaCmdSetAddress failed (-62)\n"}),
	[](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vumotest
