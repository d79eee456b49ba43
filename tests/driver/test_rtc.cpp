// The RTC: detection at load, reading, setting and the memory test of both chips
// through the controller's I2C pass-through, the rtc files, and the busy flag
// between RTC operations, an accepted firmware image and the memory window.
#include <fcntl.h>
#include <array>
#include <cstring>
#include <limits>
#include "fixture.hpp"
#include "linux/timekeeping.h"
#include "vk/faults.hpp"
#include <vsim/i2c_bus.hpp>
#include <vsim/rtc.hpp>

namespace vumotest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// Command byte of an I2C read through the controller. Its frame data holds the chip address, the
// first register and the count; a set frame has the same three bytes followed by the values. The
// fault strings such as "nak 0x56" spell the same numbers as text, so a change here must be made
// there too.
constexpr std::uint8_t kGetI2c = 0x56;
constexpr std::uint8_t kSetI2c = 0x57;
// Bus address of the MCP7940, which load-time detection probes before the DS3231 at 0x68. It is
// the first data byte of the pass-through frames and the key under which swap_in exchanges the
// device.
constexpr std::uint8_t kMcp = 0x6F;
constexpr std::uint8_t kDs = 0x68;

// 2024-02-29 12:34:56 UTC, a Thursday.
constexpr std::int64_t kLeapNoon = 1709210096;
// The exact log line, newline included, that belongs to kLeapNoon. If the constant changes, this
// text must change with it, because the tests compare whole lines.
constexpr const char *kSettingLeapNoon = "Setting RTC to 2024-02-29T12:34:56 UTC\n";
// 2024-02-29 13:05:09 UTC.
constexpr std::int64_t kLeapAfternoon = 1709211909;

constexpr const char *kIso = "/vumo/tiva/rtc/iso8601";
constexpr const char *kTs = "/vumo/tiva/rtc/uxts64bin";
constexpr const char *kCtrl = "/vumo/tiva/rtc/ctrl";
constexpr const char *kType = "/vumo/tiva/rtc/type";

// Mangled names of the attribute layer's busy-flag accessors.

vsim::BoardConfig board(vsim::RtcChipKind chip, std::int64_t time = kLeapAfternoon)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.rtc.chip = chip;
	// The default start time differs from kLeapNoon, the value the set tests write, so a chip that
	// shows kLeapNoon afterwards must have taken the write.
	cfg.rtc.time = time;
	return cfg;
}

// A chip that holds whatever is written into its registers and serves them as
// they are: register contents the real models would never show.
class RawRegisters final : public vsim::I2cDevice {
public:
	// Registers 0x00-0x5F, starting as zeros. The size is also the modulus at which the register
	// pointer wraps, so an access running past 0x5F goes on at 0x00.
	std::array<std::uint8_t, 0x60> regs{};
	// When set, writes from 0x20 upward are acknowledged but dropped, so a memory test reads back
	// whatever the test case put there.
	bool sram_read_only = false;

	bool i2c_start(bool read) override
	{
		// A write transfer begins with the register number, so its first byte is taken as the
		// pointer. A read start leaves the pointer alone, which lets a read continue from the
		// register that a preceding write selected.
		expect_pointer_ = !read;
		return true;
	}
	bool i2c_write(std::uint8_t byte) override
	{
		if (expect_pointer_) {
			// The modulo keeps the index inside the array: 0x61 becomes register 0x01. Clearing
			// the flag makes the following bytes of this transfer data.
			pointer_ = byte % regs.size();
			expect_pointer_ = false;
		} else {
			// The pointer moves on even when the byte is dropped, so a longer write keeps its
			// register positions and the host sees an ordinary acknowledgement.
			if (!(sram_read_only && pointer_ >= 0x20))
				regs[pointer_] = byte;
			pointer_ = (pointer_ + 1) % regs.size();
		}
		return true;
	}
	std::uint8_t i2c_read() override
	{
		std::uint8_t b = regs[pointer_];
		pointer_ = (pointer_ + 1) % regs.size();
		return b;
	}
	void i2c_stop() override {}

private:
	std::size_t pointer_ = 0;
	bool expect_pointer_ = false;
};

// Fixture for the RTC tests. A test calls begin, usually clears the wire and takes a log mark,
// performs file operations, then compares i2c_frames(wire()) with the expected register traffic
// and rtc_log(mark) with the expected messages. Tests that need a fault during load, or another
// wall clock, call boot and load themselves instead of begin.
class Rtc : public Driver {
protected:
	// Loads the module and lets its first poll end, so that the wire shows only
	// what the test does.
	void begin(vsim::BoardConfig config)
	{
		start(config);
		run(200);
	}
	void TearDown() override
	{
		// Injected kernel failures are dropped before the base class tears down, so its steps do
		// not run into a fault left armed by the test. Some tests call TearDown by hand at the end
		// of a loop round, and the framework calls it once more at the end.
		vk::faults::clear();
		Driver::TearDown();
	}

	// Returns what the read returned, a byte count or a negative errno. The caller's value is
	// filled in only after a full eight-byte read and otherwise stays as it was, so check the
	// result before using it.
	long read_ts(std::int64_t *t, std::int64_t offset = 0, std::size_t count = 8)
	{
		std::vector<std::uint8_t> out;
		long n = read_at(kTs, offset, count, &out);
		if (n == 8)
			std::memcpy(t, out.data(), 8);
		return n;
	}
	long write_ts(std::int64_t t) { return write_at(kTs, 0, &t, sizeof(t)); }
	// The text, or the negative errno of the read.
	std::string read_or_error(const char *path)
	{
		std::vector<std::uint8_t> out;
		long n = read_at(path, 0, 4096, &out);
		// Success and failure share one string type so that a single comparison covers both: an
		// -EIO from the read comes back as "-5".
		return n < 0 ? std::to_string(n) : std::string(out.begin(), out.end());
	}
	// Asks the simulated board instead of the driver, so a set is checked against the chip model
	// and not against the driver's own decoding. After swap_in the model is off the bus and this
	// no longer describes the device the driver talks to.
	std::int64_t chip_time() { return std::stoll(board_->control_read("rtc_time")); }
	// The assertion sits in a void helper, so a rejected specification marks the test as failed
	// but leaves only this helper; the calling test goes on.
	void fault(const char *spec) { ASSERT_EQ(board_->control_write("fault", spec), 0) << spec; }

	// The RTC's part of the log after mark: the lines of krtc, its chip halves and
	// the rtc handlers, in order (the pass-through commands' own lines left out).
	static Lines rtc_log(std::size_t mark)
	{
		// Prefixes that select a log line. A new message from the RTC code with another beginning
		// stays invisible to the exact comparisons until its prefix is added here.
		static const char *const kPrefixes[] = {"krtc_",	  "_MCP7940",	"_DS3231",     "iso8601_show",
							"uxts64bin_", "ctrl_store", "Setting RTC", "SfAttInit"};
		Lines out;
		for (auto &l : log_since(mark))
			for (const char *p : kPrefixes)
				if (l.starts_with(p)) {
					out.push_back(l);
					// Stops at the first matching prefix, so a line cannot enter the result twice.
					break;
				}
		return out;
	}
	static std::vector<HostFrame> i2c_frames(const std::vector<WireMessage> &w)
	{
		// Keeps just the two pass-through commands, so frames of the poll cycle that fall into the
		// same stretch of wire do not disturb frame counts and indexes. The copied frames keep
		// their msg index, which still refers to the unfiltered wire.
		std::vector<HostFrame> out;
		for (auto &f : host_frames(w))
			if (f.cmd == kGetI2c || f.cmd == kSetI2c)
				out.push_back(f);
		return out;
	}
	// Replaces the chip at address by raw registers (the board's model stays unseen).
	void swap_in(std::uint8_t address, RawRegisters &raw)
	{
		with_board([&](vsim::Board &b) {
			// The current device leaves the address before the raw registers take it over, so one
			// device answers there.
			b.i2c().detach(address);
			b.i2c().attach(address, &raw);
		});
	}
};

// ---------------------------------------------------------------- detection

struct DetectionCase {
	const char *name;
	vsim::RtcChipKind chip;
	const char *fault;	  // armed before the load; "" none
	bool one_byte_mcp;	  // raw registers at 0x6F, all 0xFF but one
	Bytes probed;		  // devices read, in order
	const char *type;	  // rtc/type
	// Expected result of rtc_log for the whole load, in order; an empty list demands that
	// detection stays silent.
	Lines messages;
};

// Detection reads 0x6F first and takes seven 0xFF bytes as nobody answering, then tries 0x68. A
// failed read is different from an all-0xFF reply: it ends the search, so the DS3231 in that row
// is not found although it is fitted. When the device cannot be opened or the channel cannot be
// set up, no probe frame goes out.
const DetectionCase kDetection[] = {
	{"mcp7940", vsim::RtcChipKind::Mcp7940, "", false, {kMcp}, "MCP7940\n", {}},
	{"ds3231_after_an_all_ff_mcp7940_probe", vsim::RtcChipKind::Ds3231, "", false, {kMcp, kDs}, "DS3231\n", {}},
	{"mcp7940_with_one_byte_not_ff", vsim::RtcChipKind::None, "", true, {kMcp}, "MCP7940\n", {}},
	{"no_chip",
	 vsim::RtcChipKind::None,
	 "",
	 false,
	 {kMcp, kDs},
	 "Unknown\n",
	 {"krtc_init: Unable to determine RTC-Type!\n", "SfAttInit: krtc_init failed!\n"}},
	{"failed_probe_read_ends_detection",
	 vsim::RtcChipKind::Ds3231,
	 "nak 0x56",
	 false,
	 {kMcp},
	 "Unknown\n",
	 {"krtc_init: TivaCmdGetI2C failed (-70)\n", "krtc_init: Unable to determine RTC-Type!\n",
	  "SfAttInit: krtc_init failed!\n"}},
	{"open_fails",
	 vsim::RtcChipKind::Mcp7940,
	 "nodev",
	 false,
	 {},
	 "Unknown\n",
	 {"krtc_init: kf_open_locked failed\n", "krtc_init: Unable to determine RTC-Type!\n",
	  "SfAttInit: krtc_init failed!\n"}},
	{"channel_setup_fails",
	 vsim::RtcChipKind::Mcp7940,
	 "readback mode 0",
	 false,
	 {},
	 "Unknown\n",
	 {"krtc_init: KSpiInit failed\n", "krtc_init: Unable to determine RTC-Type!\n",
	  "SfAttInit: krtc_init failed!\n"}},
};

class Detection : public Rtc, public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(Detection, FindsTheChipAtLoad)
{
	const auto &c = GetParam();
	// Boots without loading, because the chip swap and the fault must be in place before the
	// module's init runs its detection.
	boot(board(c.chip));
	RawRegisters raw;
	// Everything reads 0xFF except register 0x04, which lies inside the probed range 0x00-0x06.
	// One such byte must be enough for the probe to accept the chip. The other rows leave these
	// registers unattached.
	raw.regs.fill(0xFF);
	raw.regs[0x04] = 0x29;
	if (c.one_byte_mcp)
		swap_in(kMcp, raw);
	if (*c.fault)
		fault(c.fault);
	auto mark = log_mark();
	// The load has to succeed in every row: a missing or unreachable RTC is logged and shown as
	// "Unknown" but does not keep the module out.
	ASSERT_EQ(load(), 0);
	Bytes probed;
	for (auto &f : i2c_frames(load_wire())) {
		EXPECT_EQ(f.cmd, kGetI2c);
		// A read request carries address, first register and count. The assertion protects the
		// three index accesses below it.
		ASSERT_EQ(f.data.size(), 3u);
		EXPECT_EQ(f.data[1], 0x00); // the time registers
		EXPECT_EQ(f.data[2], 7);
		probed.push_back(f.data[0]);
	}
	EXPECT_EQ(probed, c.probed);
	EXPECT_EQ(rtc_log(mark), c.messages);
	board_->control_write("fault", "clear");
	EXPECT_EQ(read_text(kType), c.type);
}

// The row name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, Detection, ::testing::ValuesIn(kDetection),
			 [](const auto &info) { return std::string(info.param.name); });

// ----------------------------------------------------------- set sequences

TEST_F(Rtc, Mcp7940SetSequenceWritesTheRegistersInOrder)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	auto mark = log_mark();
	clear_wire();
	ASSERT_EQ(write_ts(kLeapNoon), 8);
	auto f = i2c_frames(wire());
	ASSERT_EQ(f.size(), 4u);
	// Stop the oscillator, wait for OSCRUN to clear, write the time, start it again.
	EXPECT_EQ(f[0].cmd, kSetI2c);
	// Address, register 0x00, one byte, value 0x00. This clears bit 7 of the seconds register, the
	// start bit, and the seconds along with it.
	EXPECT_EQ(f[0].data, (Bytes{kMcp, 0x00, 1, 0x00}));
	EXPECT_EQ(f[1].cmd, kGetI2c);
	EXPECT_EQ(f[1].data, (Bytes{kMcp, 0x03, 1}));
	EXPECT_EQ(f[2].cmd, kSetI2c);
	// Eight bytes for registers 0x01-0x08: 34 minutes, 12 hours, weekday, day 29, month 02, year
	// 24, then 0x80 and 0x00 for registers 0x07 and 0x08. The weekday byte 0x0D is 0x08 (VBATEN)
	// plus 5 for Thursday. The seconds are left out because writing them would also touch the
	// start bit.
	EXPECT_EQ(f[2].data, (Bytes{kMcp, 0x01, 8, 0x34, 0x12, 0x0D, 0x29, 0x02, 0x24, 0x80, 0x00}));
	EXPECT_EQ(f[3].cmd, kSetI2c);
	// 0xD6 is the start bit 0x80 plus 0x56, the seconds in BCD. It goes last, so the clock starts
	// running when the remaining fields are already in place.
	EXPECT_EQ(f[3].data, (Bytes{kMcp, 0x00, 1, 0xD6}));
	EXPECT_EQ(rtc_log(mark), Lines{kSettingLeapNoon});
	EXPECT_EQ(chip_time(), kLeapNoon);
	EXPECT_EQ(read_text(kIso), "2024-02-29T12:34:56+00:00\n");
}

TEST_F(Rtc, Ds3231SetSequenceWritesTheTimeAndClearsTheStopFlag)
{
	auto cfg = board(vsim::RtcChipKind::Ds3231);
	// The chip begins with its stop flag set. Without that, the final read would succeed even if
	// the driver left the status register alone.
	cfg.rtc.osf = true;
	begin(cfg);
	auto mark = log_mark();
	clear_wire();
	ASSERT_EQ(write_ts(kLeapNoon), 8);
	auto f = i2c_frames(wire());
	ASSERT_EQ(f.size(), 3u);
	EXPECT_EQ(f[0].cmd, kSetI2c);
	// The DS3231 takes the whole time in one write from register 0x00. Its seconds carry no start
	// bit and its weekday no extra flags, hence 0x56 and 0x05 where the MCP7940 gets 0xD6 and
	// 0x0D.
	EXPECT_EQ(f[0].data, (Bytes{kDs, 0x00, 7, 0x56, 0x34, 0x12, 0x05, 0x29, 0x02, 0x24}));
	EXPECT_EQ(f[1].cmd, kGetI2c);
	EXPECT_EQ(f[1].data, (Bytes{kDs, 0x0F, 1}));
	EXPECT_EQ(f[2].cmd, kSetI2c);
	ASSERT_EQ(f[2].data.size(), 4u);
	EXPECT_EQ(f[2].data[1], 0x0F);
	// Only bit 7, the stop flag, has to be 0; the rest of the written status byte is left open
	// here.
	EXPECT_EQ(f[2].data[3] & 0x80, 0);
	EXPECT_EQ(rtc_log(mark), Lines{kSettingLeapNoon});
	// The stop flag is gone, so the chip reads again.
	EXPECT_EQ(read_text(kIso), "2024-02-29T12:34:56+00:00\n");
}

// An oscillator that never stops: 100 polls 10 ticks apart, then -ETIMEDOUT, and
// nothing but register 0x00 has been written.
TEST_F(Rtc, Mcp7940OscillatorStopTimesOutAfterOneSecondOfPolls)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	fault("osc_never_stops");
	clear_wire();
	auto mark = log_mark();
	auto t0 = tick();
	EXPECT_EQ(write_ts(kLeapNoon), -ETIMEDOUT);
	auto w = wire();
	auto f = i2c_frames(w);
	// One write that stops the oscillator plus 100 polls of register 0x03. A further frame would
	// mean that the time was written although the oscillator still ran.
	ASSERT_EQ(f.size(), 101u);
	EXPECT_EQ(f[0].data, (Bytes{kMcp, 0x00, 1, 0x00}));
	for (std::size_t k = 1; k < f.size(); ++k) {
		SCOPED_TRACE(k);
		EXPECT_EQ(f[k].cmd, kGetI2c);
		EXPECT_EQ(f[k].data, (Bytes{kMcp, 0x03, 1}));
		// Each poll after the first follows a 10 ms sleep after the previous one's last byte.
		if (k > 1) {
			// The frame's msg is an index into the unfiltered wire, so the message before it is
			// the end of the previous exchange. The 10 ticks are thus pure pause, without the
			// transfer time.
			EXPECT_EQ(f[k].tick - w[f[k].msg - 1].tick(), 10u);
		}
	}
	// The 99 gaps between 100 polls make 990 ticks; the bound asks for the full 100 times 10.
	EXPECT_GE(tick() - t0, 1000u);
	EXPECT_EQ(rtc_log(mark), (Lines{kSettingLeapNoon, "_MCP7940_set_date_time: Timeout while trying to stop RTC Oscillator!\n",
					"krtc_set_date_time: _MCP7940_set_date_time failed!\n"}));
}

// A pending signal must not shorten the wait: the chip still gets its second.
TEST_F(Rtc, PendingSignalDoesNotShortenTheOscillatorWait)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	fault("osc_never_stops");
	clear_wire();
	vk::Process killed("date", 2100);
	// Raised before the open, so the signal is pending throughout the write. A sleep that signals
	// can interrupt would return early and bring the total below 1000 ticks.
	killed.raise_signal();
	auto t0 = tick();
	const int fd = vk::fs::open(killed, kTs, O_WRONLY);
	ASSERT_TRUE(fd >= 0);
	std::int64_t t = kLeapNoon;
	EXPECT_EQ(vk::fs::pwrite(killed, fd, &t, sizeof(t), 0), -ETIMEDOUT);
	vk::fs::close(killed, fd);
	EXPECT_GE(tick() - t0, 1000u);
	EXPECT_EQ(i2c_frames(wire()).size(), 101u);
	EXPECT_EQ(log_count("_MCP7940_set_date_time: Timeout while trying to stop RTC Oscillator!\n"), 1u);
}

// ---------------------------------------------------------------- reading

class Reading : public Rtc, public ::testing::WithParamInterface<vsim::RtcChipKind> {};

// Both files must give the same instant, once as ISO text and once as eight raw bytes holding
// 1709211909.
TEST_P(Reading, ShowsTheChipAsIsoTextAndAsSeconds)
{
	begin(board(GetParam()));
	EXPECT_EQ(read_text(kIso), "2024-02-29T13:05:09+00:00\n");
	std::int64_t t = 0;
	EXPECT_EQ(read_ts(&t), 8);
	EXPECT_EQ(t, kLeapAfternoon);
}

INSTANTIATE_TEST_SUITE_P(Chips, Reading, ::testing::Values(vsim::RtcChipKind::Mcp7940, vsim::RtcChipKind::Ds3231),
			 [](const auto &info) { return info.param == vsim::RtcChipKind::Mcp7940 ? "mcp7940" : "ds3231"; });

// The DS3231's century bit (month bit 7) says the chip counts from 2100: no time of
// 2000-2099 may be shown for it, and ctrl "2" must not copy one into the system clock.
TEST_F(Rtc, Ds3231WithTheCenturyBitIsRefused)
{
	// Both dates have two-digit years, 00 and 24, that would pass for 2000 and 2024 if the century
	// bit were ignored. The second adds 36524 days and not 36525, because 2100 is not a leap year.
	for (std::int64_t t : {std::int64_t{4102444800}, std::int64_t{kLeapAfternoon + 36524LL * 86400}}) { // 2100-01-01, 2124-02-29
		SCOPED_TRACE(t);
		begin(board(vsim::RtcChipKind::Ds3231, t));
		auto mark = log_mark();
		EXPECT_EQ(read_or_error(kIso), std::to_string(-EIO));
		std::int64_t ts = 0;
		EXPECT_EQ(read_ts(&ts), -EIO);
		const std::int64_t clock_before = ktime_get_real_seconds();
		EXPECT_EQ(write_text(kCtrl, "2"), -EIO);
		EXPECT_LT(ktime_get_real_seconds() - clock_before, 2) << "the system clock is untouched";
		auto lines = rtc_log(mark);
		ASSERT_FALSE(lines.empty());
		EXPECT_TRUE(lines[0].starts_with("_DS3231_get_date_time: Invalid date/time in RTC: ")) << lines[0];
		TearDown();
	}
}

// A reply cut short, too long or broken leaves the controller waiting for its
// acknowledgement: the failed pass-through resynchronises the link, so once the fault
// is gone the first read works again.
TEST_F(Rtc, AfterAFailedPassThroughTheNextReadSucceeds)
{
	for (const char *f : {"i2c_short", "short 0x56", "long 0x56", "badsum 0x56", "badecho 0x56"}) {
		SCOPED_TRACE(f);
		begin(board(vsim::RtcChipKind::Mcp7940));
		fault(f);
		// Whatever way the reply is damaged, the reader of the file sees the same -EIO.
		EXPECT_EQ(read_or_error(kIso), std::to_string(-EIO));
		ASSERT_EQ(board_->control_write("fault", "clear"), 0);
		EXPECT_EQ(read_or_error(kIso), "2024-02-29T13:05:09+00:00\n");
		TearDown();
	}
}

// One register image and what the driver must make of it. In the 12-hour rows bit 6 of the hour
// selects the mode and bit 5 means PM: 0x72 is 0x40 + 0x20 + 0x12, so 12 PM, shown as 12, while
// 0x52 is 12 AM, shown as 0. The row with minutes 0x1A would give 1 * 10 + 10 = 20 in a careless
// conversion, so a range check alone cannot catch it.
struct DecodeCase {
	const char *name;
	Bytes regs; // 0x00-0x06
	const char *iso; // nullptr: refused with -EIO
};

// Weekday register 0x2D: OSCRUN and VBATEN set, weekday 5.
const DecodeCase kDecode[] = {
	{"positive_control", {0x56, 0x34, 0x12, 0x2D, 0x29, 0x02, 0x24}, "2024-02-29T12:34:56+00:00\n"},
	{"st_bit_is_not_part_of_the_seconds", {0xD9, 0x34, 0x12, 0x2D, 0x29, 0x02, 0x24}, "2024-02-29T12:34:59+00:00\n"},
	{"lpyr_bit_is_not_part_of_the_month", {0x00, 0x00, 0x00, 0x2D, 0x29, 0x22, 0x24}, "2024-02-29T00:00:00+00:00\n"},
	{"twelve_hour_12_am_is_0", {0x00, 0x00, 0x52, 0x2D, 0x01, 0x01, 0x24}, "2024-01-01T00:00:00+00:00\n"},
	{"twelve_hour_1_am", {0x00, 0x00, 0x41, 0x2D, 0x01, 0x01, 0x24}, "2024-01-01T01:00:00+00:00\n"},
	{"twelve_hour_12_pm_is_12", {0x00, 0x00, 0x72, 0x2D, 0x01, 0x01, 0x24}, "2024-01-01T12:00:00+00:00\n"},
	{"twelve_hour_11_pm_is_23", {0x00, 0x00, 0x71, 0x2D, 0x01, 0x01, 0x24}, "2024-01-01T23:00:00+00:00\n"},
	{"last_second_of_2099", {0x59, 0x59, 0x23, 0x2D, 0x31, 0x12, 0x99}, "2099-12-31T23:59:59+00:00\n"},
	{"hour_24", {0x00, 0x00, 0x24, 0x2D, 0x01, 0x01, 0x24}, nullptr},
	{"twelve_hour_0", {0x00, 0x00, 0x40, 0x2D, 0x01, 0x01, 0x24}, nullptr},
	{"twelve_hour_13", {0x00, 0x00, 0x53, 0x2D, 0x01, 0x01, 0x24}, nullptr},
	{"day_0", {0x00, 0x00, 0x00, 0x2D, 0x00, 0x01, 0x24}, nullptr},
	{"month_0", {0x00, 0x00, 0x00, 0x2D, 0x01, 0x00, 0x24}, nullptr},
	{"month_13", {0x00, 0x00, 0x00, 0x2D, 0x01, 0x13, 0x24}, nullptr},
	{"seconds_not_bcd", {0x5A, 0x00, 0x00, 0x2D, 0x01, 0x01, 0x24}, nullptr},
	{"minutes_not_bcd_but_in_range", {0x00, 0x1A, 0x00, 0x2D, 0x01, 0x01, 0x24}, nullptr},
	{"year_tens_not_bcd", {0x00, 0x00, 0x00, 0x2D, 0x01, 0x01, 0xA0}, nullptr},
	{"february_30", {0x00, 0x00, 0x00, 0x2D, 0x30, 0x02, 0x24}, nullptr},
	{"february_29_of_a_common_year", {0x00, 0x00, 0x00, 0x2D, 0x29, 0x02, 0x23}, nullptr},
	{"april_31", {0x00, 0x00, 0x00, 0x2D, 0x31, 0x04, 0x24}, nullptr},
};

class Decode : public Rtc, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decode, ShowsWhatTheRegistersMeanOrRefuses)
{
	const auto &c = GetParam();
	begin(board(vsim::RtcChipKind::Mcp7940));
	RawRegisters raw;
	// Fills registers 0x00-0x06; the others stay 0. The image is swapped in after the load, so
	// detection has already settled on the MCP7940.
	std::copy(c.regs.begin(), c.regs.end(), raw.regs.begin());
	swap_in(kMcp, raw);
	auto mark = log_mark();
	std::int64_t t = 0;
	if (c.iso) {
		EXPECT_EQ(read_or_error(kIso), c.iso);
		EXPECT_EQ(read_ts(&t), 8);
		EXPECT_TRUE(rtc_log(mark).empty());
		return;
	}
	EXPECT_EQ(read_or_error(kIso), std::to_string(-EIO));
	EXPECT_EQ(read_ts(&t), -EIO);
	auto lines = rtc_log(mark);
	ASSERT_EQ(lines.size(), 6u);
	EXPECT_TRUE(lines[0].starts_with("_MCP7940_get_date_time: Invalid date/time in RTC: ")) << lines[0];
	EXPECT_EQ(lines[1], "krtc_get_date_time: _MCP7940_get_date_time failed!\n");
	EXPECT_EQ(lines[2], "iso8601_show: krtc_get_date_time failed!\n");
	EXPECT_EQ(lines[5], "uxts64bin_read: krtc_get_date_time failed!\n");
}

INSTANTIATE_TEST_SUITE_P(Registers, Decode, ::testing::ValuesIn(kDecode),
			 [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- memory test

TEST_F(Rtc, Mcp7940MemoryTestWritesAndReadsBackThePattern)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	auto mark = log_mark();
	clear_wire();
	EXPECT_EQ(write_text(kCtrl, "3"), 1);
	auto f = i2c_frames(wire());
	ASSERT_EQ(f.size(), 2u);
	Bytes pattern;
	for (std::uint8_t i = 0; i < 28; ++i)
		pattern.push_back(i);
	// The set frame names the address, the first SRAM register 0x20 and the count 28, followed by
	// the values 0 to 27.
	Bytes write = {kMcp, 0x20, 28};
	write.insert(write.end(), pattern.begin(), pattern.end());
	EXPECT_EQ(f[0].data, write);
	EXPECT_EQ(f[1].data, (Bytes{kMcp, 0x20, 28}));
	EXPECT_EQ(rtc_log(mark), Lines{"ctrl_store: I2C-Test success!\n"});
	std::vector<std::uint8_t> sram;
	// Looks into the chip model directly, so the pattern is confirmed without relying on the
	// driver's own read-back.
	with_board([&](vsim::Board &b) { sram = b.i2c().read_registers(kMcp, 0x20, 28); });
	EXPECT_EQ(sram, pattern);
}

TEST_F(Rtc, Mcp7940MemoryTestFailsOnAnyDifference)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	RawRegisters raw;
	// Writes to the SRAM are dropped, otherwise the memory test's own pattern would repair the
	// difference planted below.
	raw.sram_read_only = true;
	for (std::uint8_t i = 0; i < 28; ++i)
		raw.regs[0x20 + i] = i;
	// With bytes 0 to 26 correct, a comparison that stops one byte short of 28 would report
	// success.
	raw.regs[0x20 + 27] = 0xFF; // the last byte alone differs
	swap_in(kMcp, raw);
	auto mark = log_mark();
	EXPECT_EQ(write_text(kCtrl, "3"), -EPROTO);
	EXPECT_EQ(rtc_log(mark), (Lines{"_MCP7940_test_i2c: R/W Data mismatch!\n", "krtc_test_i2c: _MCP7940_test_i2c failed!\n",
					"ctrl_store: I2C-Test error: -71!\n"}));
	// Counter-check: the same write-protected chip passes once its last byte is 27, so the failure
	// above came from that single byte.
	raw.regs[0x20 + 27] = 27;
	EXPECT_EQ(write_text(kCtrl, "3"), 1);
}

// ------------------------------------------------------------ failure table

enum class Op { Get, Set, Test };

// One fault, one operation, and both of its visible effects: the value returned to the caller and
// the log lines in order. They are kept apart because they can differ: a pass-through error logged
// as -70 reaches the caller as -EIO.
struct FailureCase {
	const char *name;
	vsim::RtcChipKind chip;
	const char *fault; // armed after the load
	Op op;
	long result; // what the caller of read/write sees
	Lines messages;
};

// Last line of each Get row, since those rows read through the iso8601 file, whose handler adds it
// after krtc has reported its own failure.
const char *const kIsoFailed = "iso8601_show: krtc_get_date_time failed!\n";

// The position of the "Setting RTC" line tells the two chips apart. The MCP7940 path logs it after
// the stop write has succeeded, so its failing first write shows no such line; the DS3231 path
// logs it before its first write. Failures to open or to set up the channel come before either.
const FailureCase kFailures[] = {
	{"get_no_chip", vsim::RtcChipKind::None, "", Op::Get, -ENODEV,
	 {"krtc_get_date_time: Invalid RTC-Type!\n", kIsoFailed}},
	{"set_no_chip", vsim::RtcChipKind::None, "", Op::Set, -ENODEV, {"krtc_set_date_time: Invalid RTC-Type!\n"}},
	{"test_no_chip", vsim::RtcChipKind::None, "", Op::Test, -ENODEV,
	 {"krtc_test_i2c: Invalid RTC-Type!\n", "ctrl_store: I2C-Test error: -19!\n"}},
	{"get_open_fails", vsim::RtcChipKind::Mcp7940, "nodev", Op::Get, -ENODEV,
	 {"krtc_get_date_time: kf_open_locked failed\n", kIsoFailed}},
	{"set_open_fails", vsim::RtcChipKind::Ds3231, "nodev", Op::Set, -ENODEV,
	 {"krtc_set_date_time: kf_open_locked failed\n"}},
	{"test_open_fails", vsim::RtcChipKind::Mcp7940, "nodev", Op::Test, -ENODEV,
	 {"krtc_test_i2c: kf_open_locked failed\n", "ctrl_store: I2C-Test error: -19!\n"}},
	{"get_channel_setup_fails", vsim::RtcChipKind::Ds3231, "readback mode 0", Op::Get, -EIO,
	 {"krtc_get_date_time: KSpiInit failed\n", kIsoFailed}},
	{"set_channel_setup_fails", vsim::RtcChipKind::Mcp7940, "readback bits 16", Op::Set, -EIO,
	 {"krtc_set_date_time: KSpiInit failed\n"}},
	{"test_channel_setup_fails", vsim::RtcChipKind::Mcp7940, "readback speed 5", Op::Test, -EIO,
	 {"krtc_test_i2c: KSpiInit failed\n", "ctrl_store: I2C-Test error: -5!\n"}},
	{"mcp_get_read_fails", vsim::RtcChipKind::Mcp7940, "nak 0x56", Op::Get, -EIO,
	 {"_MCP7940_get_date_time: TivaCmdGetI2C failed (-70)\n", "krtc_get_date_time: _MCP7940_get_date_time failed!\n",
	  kIsoFailed}},
	{"mcp_get_oscillator_stopped", vsim::RtcChipKind::Mcp7940, "osc_never_starts", Op::Get, -EIO,
	 {"_MCP7940_get_date_time: Oscillator not running!\n", "krtc_get_date_time: _MCP7940_get_date_time failed!\n",
	  kIsoFailed}},
	{"ds_get_read_fails", vsim::RtcChipKind::Ds3231, "short 0x56", Op::Get, -EIO,
	 {"_DS3231_get_date_time: TivaCmdGetI2C failed (-1)\n", "krtc_get_date_time: _DS3231_get_date_time failed!\n",
	  kIsoFailed}},
	{"ds_get_oscillator_stopped", vsim::RtcChipKind::Ds3231, "osc_never_starts", Op::Get, -EIO,
	 {"_DS3231_get_date_time: Oscillator not running!\n", "krtc_get_date_time: _DS3231_get_date_time failed!\n",
	  kIsoFailed}},
	// A chip gone at run time: the bus reads 0xFF, which is no time at all on the
	// MCP7940 and a stopped oscillator on the DS3231.
	{"mcp_get_chip_absent", vsim::RtcChipKind::Mcp7940, "rtc_absent", Op::Get, -EIO,
	 {"_MCP7940_get_date_time: Invalid date/time in RTC: FF FF FF FF FF FF!\n",
	  "krtc_get_date_time: _MCP7940_get_date_time failed!\n", kIsoFailed}},
	{"ds_get_chip_absent", vsim::RtcChipKind::Ds3231, "rtc_absent", Op::Get, -EIO,
	 {"_DS3231_get_date_time: Oscillator not running!\n", "krtc_get_date_time: _DS3231_get_date_time failed!\n",
	  kIsoFailed}},
	{"mcp_set_write_fails", vsim::RtcChipKind::Mcp7940, "nak 0x57", Op::Set, -EIO,
	 {"_MCP7940_set_date_time: TivaCmdSetI2C failed (-70)\n", "krtc_set_date_time: _MCP7940_set_date_time failed!\n"}},
	{"mcp_set_poll_read_fails", vsim::RtcChipKind::Mcp7940, "nak 0x56", Op::Set, -EIO,
	 {kSettingLeapNoon, "_MCP7940_set_date_time: TivaCmdGetI2C failed (-70)\n",
	  "krtc_set_date_time: _MCP7940_set_date_time failed!\n"}},
	{"mcp_set_oscillator_does_not_stop", vsim::RtcChipKind::Mcp7940, "osc_never_stops", Op::Set, -ETIMEDOUT,
	 {kSettingLeapNoon, "_MCP7940_set_date_time: Timeout while trying to stop RTC Oscillator!\n",
	  "krtc_set_date_time: _MCP7940_set_date_time failed!\n"}},
	{"ds_set_write_fails", vsim::RtcChipKind::Ds3231, "nak 0x57", Op::Set, -EIO,
	 {kSettingLeapNoon, "_DS3231_set_date_time: TivaCmdSetI2C without failed (-70)\n",
	  "krtc_set_date_time: _DS3231_set_date_time failed!\n"}},
	{"ds_set_status_read_fails", vsim::RtcChipKind::Ds3231, "nak 0x56", Op::Set, -EIO,
	 {kSettingLeapNoon, "_DS3231_set_date_time: TivaCmdGetI2C failed (-70)\n",
	  "krtc_set_date_time: _DS3231_set_date_time failed!\n"}},
	{"mcp_test_write_fails", vsim::RtcChipKind::Mcp7940, "nak 0x57", Op::Test, -EIO,
	 {"_MCP7940_test_i2c: TivaCmdSetI2C failed (-70)\n", "krtc_test_i2c: _MCP7940_test_i2c failed!\n",
	  "ctrl_store: I2C-Test error: -5!\n"}},
	{"mcp_test_read_fails", vsim::RtcChipKind::Mcp7940, "nak 0x56", Op::Test, -EIO,
	 {"_MCP7940_test_i2c: TivaCmdGetI2C failed (-70)\n", "krtc_test_i2c: _MCP7940_test_i2c failed!\n",
	  "ctrl_store: I2C-Test error: -5!\n"}},
	{"ds_test_not_implemented", vsim::RtcChipKind::Ds3231, "", Op::Test, -ELNRNG,
	 {"krtc_test_i2c: I2C-Test not implemented in DS3231!\n", "ctrl_store: I2C-Test error: -524!\n"}},
};

class Failure : public Rtc, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, LogsInOrderAndReturns)
{
	const auto &c = GetParam();
	// The module loads on a healthy board and the fault is armed afterwards, so detection has
	// found the chip and the failure belongs to the operation itself.
	begin(board(c.chip));
	if (*c.fault)
		fault(c.fault);
	auto mark = log_mark();
	long r = 0;
	// Each operation is reached through a different file: iso8601 for Get, uxts64bin for Set and
	// command 3 of ctrl for Test.
	switch (c.op) {
	case Op::Get: {
		std::vector<std::uint8_t> out;
		r = read_at(kIso, 0, 4096, &out);
		break;
	}
	case Op::Set:
		r = write_ts(kLeapNoon);
		break;
	case Op::Test:
		r = write_text(kCtrl, "3");
		break;
	}
	EXPECT_EQ(r, c.result);
	EXPECT_EQ(rtc_log(mark), c.messages);
	// The claim was given back and the SPI mutex released: the next operation
	// runs (and does not hang).
	EXPECT_EQ(busy_flag_held(), 0);
	board_->control_write("fault", "clear");
	// Rows without a chip still fail here with -ENODEV, so the check rules out just -EBUSY, the
	// sign of a claim that was not given back.
	EXPECT_NE(read_or_error(kIso), std::to_string(-EBUSY));
}

INSTANTIATE_TEST_SUITE_P(Rows, Failure, ::testing::ValuesIn(kFailures),
			 [](const auto &info) { return std::string(info.param.name); });

// The DS3231's status write-back is the second write of its sequence: the frame
// fault cannot single it out, so its SPI message is made to fail instead.
TEST_F(Rtc, Ds3231StatusWriteFailure)
{
	begin(board(vsim::RtcChipKind::Ds3231));
	clear_wire();
	auto before = vk::faults::calls("SPI_IOC_MESSAGE");
	// A successful run comes first to learn which message carries the status write. The second run
	// repeats the same sequence, so the position found here holds for it as well.
	ASSERT_EQ(write_ts(kLeapNoon), 8);
	auto w = wire();
	auto f = i2c_frames(w);
	ASSERT_EQ(f.size(), 3u);
	// Every message is one SPI_IOC_MESSAGE call; the status write is message f[2].msg.
	ASSERT_EQ(vk::faults::calls("SPI_IOC_MESSAGE") - before, w.size());
	// The message index counts from 0 and fail_nth from 1, hence the + 1: index 6 would be the
	// seventh call.
	vk::faults::fail_nth("SPI_IOC_MESSAGE", static_cast<unsigned>(f[2].msg + 1), -EIO);
	auto mark = log_mark();
	EXPECT_EQ(write_ts(kLeapNoon), -EIO);
	auto lines = rtc_log(mark);
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0], kSettingLeapNoon);
	EXPECT_TRUE(lines[1].starts_with("_DS3231_set_date_time: TivaCmdSetI2C failed (")) << lines[1];
	EXPECT_EQ(lines[2], "krtc_set_date_time: _DS3231_set_date_time failed!\n");
}

// ------------------------------------------------------------- rtc files

TEST_F(Rtc, TimestampReadChecksOffsetAndCount)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	auto mark = log_mark();
	clear_wire();
	std::int64_t t = 0;
	EXPECT_EQ(read_ts(&t, 0, 4), -ENOMEM);
	// This read breaks both rules, yet the log names the offset, so the offset is checked before
	// the count. The count check shows alone in the line above, with -ENOMEM.
	EXPECT_EQ(read_ts(&t, 4, 4), -EINVAL);
	// Returns 0 and leaves no log line, which is why three reads give two messages below.
	EXPECT_EQ(read_ts(&t, 8, 8), 0); // the kernel ends the file at its size
	EXPECT_TRUE(wire().empty());
	EXPECT_EQ(rtc_log(mark), (Lines{"uxts64bin_read: Insufficient buffer size: 4! At least 8 bytes are required!\n",
					"uxts64bin_read: Offset must be 0!\n"}));
}

TEST_F(Rtc, TimestampWriteChecksOffsetAndCount)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	auto mark = log_mark();
	clear_wire();
	std::int64_t t = kLeapNoon;
	EXPECT_EQ(write_at(kTs, 0, &t, 4), -EINVAL);
	EXPECT_EQ(write_at(kTs, 4, &t, 4), -EINVAL);
	EXPECT_TRUE(wire().empty());
	// The count of 2 repeats the line: a short write and a shifted write are refused by the same
	// message.
	EXPECT_EQ(rtc_log(mark), Lines(2, "uxts64bin_write: Offset must be 0 and length must be 8 byte!\n"));
}

struct RangeCase {
	const char *name;
	std::int64_t t;
	bool accepted;
};

// The accepted range is half open: 946684800 (2000-01-01) is in and 4102444800 (2100-01-01) is
// out, with a row on either side of both limits. The two extreme values would expose a check whose
// arithmetic overflows.
const RangeCase kRange[] = {
	{"last_second_before_2000", 946684799, false},
	{"first_second_of_2000", 946684800, true},
	{"last_second_of_2099", 4102444799, true},
	{"first_second_of_2100", 4102444800, false},
	{"minus_one", -1, false},
	{"most_negative", std::numeric_limits<std::int64_t>::min(), false},
	{"most_positive", std::numeric_limits<std::int64_t>::max(), false},
};

class TimestampRange : public Rtc, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(TimestampRange, SetsTheChipOnlyWithinTheCentury)
{
	const auto &c = GetParam();
	begin(board(vsim::RtcChipKind::Mcp7940));
	clear_wire();
	auto mark = log_mark();
	if (c.accepted) {
		EXPECT_EQ(write_ts(c.t), 8);
		EXPECT_EQ(chip_time(), c.t);
		return;
	}
	EXPECT_EQ(write_ts(c.t), -EINVAL);
	// The refusal comes before any traffic, so the chip keeps the time it was started with.
	EXPECT_TRUE(wire().empty());
	EXPECT_EQ(chip_time(), kLeapAfternoon);
	EXPECT_EQ(rtc_log(mark),
		  Lines{"uxts64bin_write: Date/Time must be >= 2000-01-01 00:00:00 and < 2100-01-01 00:00:00!\n"});
}

INSTANTIATE_TEST_SUITE_P(Bounds, TimestampRange, ::testing::ValuesIn(kRange),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(Rtc, CtrlShowsTheMenuWithoutTouchingTheChip)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	clear_wire();
	auto menu = read_text(kCtrl);
	EXPECT_EQ(menu, "SysToRtc > 1\nRtcToSys > 2\nTestI2C  > 3\n");
	// Three lines of 13 characters each, newline included.
	EXPECT_EQ(menu.size(), 39u);
	EXPECT_TRUE(wire().empty());
}

struct CtrlInput {
	const char *name;
	// A std::string and not a char pointer, because one row contains a NUL byte that would
	// otherwise end the text.
	std::string text;
	const char *refusal; // nullptr: accepted as command 1
};

// A command is the raw byte or its digit, optionally followed by one blank. The refusals show the
// order of work: "0\n" is reported as "0", so the blank was removed before the command was judged,
// while "1\r\n" is quoted whole because it has two trailing characters.
const CtrlInput kCtrlInputs[] = {
	{"raw_byte", "\x01", nullptr},
	{"digit", "1", nullptr},
	{"digit_newline", "1\n", nullptr},
	{"digit_space", "1 ", nullptr},
	{"digit_tab", "1\t", nullptr},
	{"digit_carriage_return", "1\r", nullptr},
	{"digit_nul", std::string("1\0", 2), nullptr},
	{"digit_no_break_space", "1\xA0", nullptr},
	{"two_digits", "12", "ctrl_store: Invalid input: \"12\"!\n"},
	{"digit_crlf", "1\r\n", "ctrl_store: Invalid input: \"1\r\n\"!\n"},
	{"digit_letter", "1x", "ctrl_store: Invalid input: \"1x\"!\n"},
	{"unknown_command", "4", "ctrl_store: Invalid input: \"4\"!\n"},
	{"unknown_command_newline", "0\n", "ctrl_store: Invalid input: \"0\"!\n"},
	{"unknown_raw_byte", "\x04", "ctrl_store: Invalid input: \"\x04\"!\n"},
};

class CtrlForm : public Rtc, public ::testing::WithParamInterface<CtrlInput> {};

TEST_P(CtrlForm, AcceptsOneCommandByteWithOneOptionalBlank)
{
	const auto &c = GetParam();
	// The chip starts in the year 2000, far from the system time, so the two agree at the end only
	// if command 1 really ran.
	begin(board(vsim::RtcChipKind::Mcp7940, 946684800));
	clear_wire();
	auto mark = log_mark();
	long r = write_text(kCtrl, c.text);
	if (c.refusal) {
		EXPECT_EQ(r, -EINVAL);
		EXPECT_EQ(rtc_log(mark), Lines{c.refusal});
		EXPECT_TRUE(wire().empty());
		return;
	}
	// The whole input counts as consumed, the blank included. A smaller result would make a shell
	// write the rest again as a second command.
	EXPECT_EQ(r, static_cast<long>(c.text.size()));
	// Command 1: the system time (2026-01-01 at boot, a moment later now) is in the chip.
	EXPECT_EQ(chip_time(), ktime_get_real_seconds());
}

INSTANTIATE_TEST_SUITE_P(Inputs, CtrlForm, ::testing::ValuesIn(kCtrlInputs),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(Rtc, CtrlCommandsByRawByteAndDigit)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	EXPECT_EQ(write_text(kCtrl, "\x02"), 1);
	EXPECT_EQ(ktime_get_real_seconds(), kLeapAfternoon);
	EXPECT_EQ(write_text(kCtrl, "3\n"), 2);
	EXPECT_EQ(write_text(kCtrl, "\x03"), 1);
	// One success from "3\n" and one from the raw byte 0x03, so both spellings lead to the same
	// command.
	EXPECT_EQ(log_count("ctrl_store: I2C-Test success!\n"), 2u);
}

struct WallClockCase {
	const char *name;
	std::int64_t start;
	bool accepted;
};

const WallClockCase kWallClock[] = {
	{"before_2000", 946684799, false},
	{"start_of_2000", 946684800, true},
	{"end_of_2099", 4102444799, true},
	{"from_2100", 4102444800, false},
	{"before_1970", -1, false},
};

class SysToRtc : public Rtc, public ::testing::WithParamInterface<WallClockCase> {};

TEST_P(SysToRtc, CopiesTheSystemTimeOnlyWithinTheCentury)
{
	const auto &c = GetParam();
	vk::BootOptions options;
	// The wall clock can be chosen only through the boot options, so this test boots, loads and
	// waits by itself instead of calling begin.
	options.wall_clock_start = c.start;
	boot(board(vsim::RtcChipKind::Mcp7940), options);
	ASSERT_EQ(load(), 0);
	run(200);
	clear_wire();
	auto mark = log_mark();
	if (c.accepted) {
		EXPECT_EQ(write_text(kCtrl, "1"), 1);
		// The 200 ticks since the boot stay within the first second, so the copied time equals the
		// start value. In the end_of_2099 row a full second more would already leave the accepted
		// range.
		EXPECT_EQ(chip_time(), c.start);
		return;
	}
	EXPECT_EQ(write_text(kCtrl, "1"), -EINVAL);
	EXPECT_TRUE(wire().empty());
	EXPECT_EQ(rtc_log(mark), Lines{"ctrl_store: Date/Time must be >= 2000-01-01 00:00:00 and < 2100-01-01 00:00:00!\n"});
	// The claim was given back.
	EXPECT_EQ(read_text(kIso), "2024-02-29T13:05:09+00:00\n");
}

INSTANTIATE_TEST_SUITE_P(Bounds, SysToRtc, ::testing::ValuesIn(kWallClock),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(Rtc, RtcToSysSetsWholeSeconds)
{
	begin(board(vsim::RtcChipKind::Ds3231));
	run(1234); // the system clock is 1.234 s past a whole second
	EXPECT_EQ(write_text(kCtrl, "2"), 1);
	timespec64 ts{};
	ktime_get_real_ts64(&ts);
	// The chip kept counting during the run and has passed one full second since kLeapAfternoon.
	// It delivers whole seconds, so the nanoseconds must be 0 and not a leftover of the old system
	// time.
	EXPECT_EQ(ts.tv_sec, kLeapAfternoon + 1);
	EXPECT_EQ(ts.tv_nsec, 0);
}

// A system clock that refuses the time is reported, not swallowed.
TEST_F(Rtc, RtcToSysReportsAFailedClockSet)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	auto before = ktime_get_real_seconds();
	// Only the clock set is made to fail. The chip read before it succeeds, so the single expected
	// line comes from ctrl_store.
	vk::faults::fail_always("do_settimeofday64", -EINVAL);
	auto mark = log_mark();
	EXPECT_EQ(write_text(kCtrl, "2"), -EINVAL);
	EXPECT_EQ(rtc_log(mark), Lines{"ctrl_store: do_settimeofday64 failed (-22)!\n"});
	EXPECT_EQ(ktime_get_real_seconds(), before);
	vk::faults::clear();
	// Working again after the fault is cleared also shows that the failed attempt did not keep the
	// busy flag.
	EXPECT_EQ(write_text(kCtrl, "2"), 1);
}

TEST_F(Rtc, TypeNamesTheChipWithoutTouchingIt)
{
	begin(board(vsim::RtcChipKind::Ds3231));
	clear_wire();
	EXPECT_EQ(read_text(kType), "DS3231\n");
	EXPECT_TRUE(wire().empty());
}

// ------------------------------------------------------------- busy flag

// An accepted image holds the flag: every RTC operation refuses, type and the
// menu still answer, a malformed timestamp is still -EINVAL.
TEST_F(Rtc, AcceptedImageKeepsTheRtcBusy)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	hold_busy_flag(1);
	clear_wire();
	auto mark = log_mark();
	std::int64_t t = 0;
	EXPECT_EQ(read_or_error(kIso), std::to_string(-EBUSY));
	EXPECT_EQ(read_ts(&t), -EBUSY);
	EXPECT_EQ(write_ts(kLeapNoon), -EBUSY);
	// The timestamp file checks the range before the flag, so a bad value gets -EINVAL even while
	// busy. The ctrl file below does it the other way round and answers -EBUSY to input it would
	// otherwise refuse.
	EXPECT_EQ(write_ts(-1), -EINVAL);
	EXPECT_EQ(write_text(kCtrl, "1"), -EBUSY);
	EXPECT_EQ(write_text(kCtrl, "12"), -EBUSY); // before any look at the input
	EXPECT_EQ(read_text(kType), "MCP7940\n");
	EXPECT_EQ(read_text(kCtrl).size(), 39u);
	EXPECT_TRUE(wire().empty());
	EXPECT_EQ(rtc_log(mark), (Lines{"iso8601_show: Firmware update in progress!\n",
					"uxts64bin_read: Firmware update in progress!\n",
					"uxts64bin_write: Firmware update in progress!\n",
					"uxts64bin_write: Date/Time must be >= 2000-01-01 00:00:00 and < 2100-01-01 00:00:00!\n",
					"ctrl_store: Firmware update in progress!\n", "ctrl_store: Firmware update in progress!\n"}));
	hold_busy_flag(0);
	EXPECT_EQ(read_text(kIso), "2024-02-29T13:05:09+00:00\n");
}

// An RTC operation in progress keeps out a second one and the memory window; an
// image accepted meanwhile keeps its claim when the RTC operation ends.
TEST_F(Rtc, ImageAcceptedDuringAnRtcOperationKeepsTheFlag)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	fault("osc_never_stops"); // the set sequence holds the flag for a second
	long set_result = 0;
	// The set runs on a thread of its own with its own process, while the test goes on using the
	// files from outside. set_result belongs to that thread until join returns.
	vk::UserThreadRunner setter([&] {
		vk::Process p("date", 2200);
		const int fd = vk::fs::open(p, kTs, O_WRONLY);
		std::int64_t t = kLeapNoon;
		set_result = fd >= 0 ? vk::fs::pwrite(p, fd, &t, sizeof(t), 0) : fd;
		if (fd >= 0)
			vk::fs::close(p, fd);
	});
	// 300 ticks put the test well inside the set, which polls for about 1000 ticks, so the reads
	// below meet a claim held by the RTC operation and not by an image.
	run(300);
	auto mark = log_mark();
	std::vector<std::uint8_t> word;
	EXPECT_EQ(read_at("/vumo/tiva/mem/mem", 0x20000000, 4, &word), -EBUSY);
	EXPECT_EQ(read_or_error(kIso), std::to_string(-EBUSY));
	EXPECT_EQ(write_text(kCtrl, "3"), -EBUSY);
	// Three refusals but two lines: the message of the memory window does not begin with an RTC
	// prefix and is filtered out.
	EXPECT_EQ(rtc_log(mark),
		  (Lines{"iso8601_show: Firmware update in progress!\n", "ctrl_store: Firmware update in progress!\n"}));
	hold_busy_flag(1); // the validator accepts an image meanwhile
	setter.join();
	EXPECT_EQ(set_result, -ETIMEDOUT);
	// The timed-out set has ended and given up its own claim. The flag is still held, now for the
	// image alone, so releasing one claim must not clear the other.
	EXPECT_EQ(busy_flag_held(), 1);
	EXPECT_EQ(read_at("/vumo/tiva/mem/mem", 0x20000000, 4, &word), -EBUSY);
	EXPECT_EQ(read_or_error(kIso), std::to_string(-EBUSY));
	hold_busy_flag(0);
	EXPECT_EQ(busy_flag_held(), 0);
	EXPECT_EQ(read_at("/vumo/tiva/mem/mem", 0x20000000, 4, &word), 4);
}

// Every RTC operation gives its claim back, on success and on failure alike.
TEST_F(Rtc, EveryOperationGivesTheFlagBack)
{
	begin(board(vsim::RtcChipKind::Mcp7940));
	std::vector<std::uint8_t> out;
	std::int64_t t = 0;
	// The results of the operations below are ignored on purpose; what counts is that the flag is
	// free again after each of them.
	auto released = [&] { return busy_flag_held() == 0; };
	read_at(kIso, 0, 4096, &out);
	EXPECT_TRUE(released());
	read_ts(&t);
	EXPECT_TRUE(released());
	write_ts(kLeapNoon);
	EXPECT_TRUE(released());
	for (const char *cmd : {"1", "2", "3"}) {
		write_text(kCtrl, cmd);
		EXPECT_TRUE(released()) << cmd;
	}
	// With both pass-through commands refused, reads, sets and the memory test all take their
	// error paths, and the same list of operations is repeated.
	fault("nak 0x56");
	fault("nak 0x57");
	read_at(kIso, 0, 4096, &out);
	EXPECT_TRUE(released());
	read_ts(&t);
	EXPECT_TRUE(released());
	write_ts(kLeapNoon);
	EXPECT_TRUE(released());
	for (const char *cmd : {"1", "2", "3"}) {
		write_text(kCtrl, cmd);
		EXPECT_TRUE(released()) << cmd;
	}
}

} // namespace
} // namespace vumotest
