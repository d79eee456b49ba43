/*
 * Arms faults by text command, then checks what a host sees on the wire or what the parser lists
 * back. The wire tests build a Sim, write to the board's "fault" control and push frames through
 * send(), which gathers the ACK byte, whatever came ahead of it and the reply. The boot loader
 * fixture enters that mode first, and its tests arm a fault before the download and the data
 * blocks it is meant to hit. The grammar tests leave the wire out and drive a vsim::Faults
 * directly. Each test has its own Sim or Faults, so no armed fault carries over into the next.
 */
#include <algorithm>
// Faults armed through the control grammar, seen on the wire; and the grammar itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "case_name.hpp"
#include "master.hpp"
#include "vsim/controller.hpp"
#include "vsim/faults.hpp"
#include "../support/frame_sum.hpp"

namespace simtest {
namespace {

// What one exchange gave the host. An empty ack means no answer came in time, which is not the
// same as a NAK (0x33); reply can be set only when ack is 0xCC.
struct Sent {
	std::optional<std::uint8_t> ack;
	// Filler counts too: the garbage test expects the usual 0x00 ahead of its four 0xA5 bytes.
	Bytes before_ack;
	std::optional<Bytes> reply;
};

// Plays the host's side of one exchange. The host ACK matters: after a reply the controller waits
// for it and would take the first byte of the next frame as a failed handshake. It is sent only if
// a reply was read, since commands such as 0x20 have none.
Sent send(Sim &s, std::uint8_t cmd, const Bytes &data = {})
{
	Sent r;
	s.m.xfer(Master::frame(cmd, data));
	// The bound turns a swallowed frame into an empty ack instead of an endless wait.
	r.ack = s.m.wait_ack(100, &r.before_ack);
	if (r.ack == 0xCC) {
		r.reply = s.m.read_frame(20);
		if (r.reply)
			s.m.host_ack();
	}
	return r;
}

// A plain "nak" is used up by the first frame it meets, so the list is empty afterwards and the
// identical second frame gets 0xCC.
TEST(Faults, NakOnceHitsOnlyTheNextFrame)
{
	Sim s;
	ASSERT_EQ(s.board.control_write("fault", "nak"), 0);
	EXPECT_EQ(send(s, 0x5B, Bytes(8, 0)).ack, 0x33);
	EXPECT_FALSE(s.board.controller().backlight().received) << "a NAKed command is not carried out";
	EXPECT_EQ(s.board.control_read("fault"), "");
	EXPECT_EQ(send(s, 0x5B, Bytes(8, 0)).ack, 0xCC);
}

// With a command code the fault stays armed. The 0x51 frames in between show that other commands
// pass and do not use it up.
TEST(Faults, NakForOneCommandStaysUntilCleared)
{
	Sim s;
	ASSERT_EQ(s.board.control_write("fault", "nak 0x5A"), 0);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(send(s, 0x5A).ack, 0x33);
		EXPECT_EQ(send(s, 0x51).ack, 0xCC);
	}
	ASSERT_EQ(s.board.control_write("fault", "clear"), 0);
	EXPECT_EQ(send(s, 0x5A).ack, 0xCC);
}

TEST(Faults, NoAckSwallowsTheFrame)
{
	Sim s;
	ASSERT_EQ(s.board.control_write("fault", "noack 0x20"), 0);
	EXPECT_EQ(send(s, 0x20).ack, std::nullopt);
	// The controller must not be left halfway through the dropped frame, or the 0x23 below would
	// not be read as a new one.
	EXPECT_TRUE(s.board.controller().idle());
	EXPECT_EQ(send(s, 0x23).ack, 0xCC);
}

TEST(Faults, GarbageComesBeforeTheAck)
{
	Sim s;
	ASSERT_EQ(s.board.control_write("fault", "garbage 0x51 4"), 0);
	const auto r = send(s, 0x51);
	EXPECT_EQ(r.ack, 0xCC);
	EXPECT_EQ(r.before_ack, (Bytes{0x00, 0xA5, 0xA5, 0xA5, 0xA5}));
	EXPECT_TRUE(r.reply) << "the reply is intact";
}

// The checks index the frame by position: byte 0 is the length, byte 1 the checksum, byte 2 the
// echoed command, and data starts at byte 3.
struct ReplyFault {
	const char *spec;
	std::uint8_t cmd;
	// What the reply frame looks like instead of 0B 6C 51 00 00 00 02 00 00 01 18
	// (firmware version) or the 15-byte ADC frame.
	std::function<void(const Bytes &)> check;
};

void PrintTo(const ReplyFault &c, std::ostream *os) { *os << c.spec; }

class ReplyFaults : public ::testing::TestWithParam<ReplyFault> {};

// These faults spoil the reply and leave the ACK alone. Both asserts end the test before the check
// would dereference an empty optional.
TEST_P(ReplyFaults, ChangeTheReplyFrame)
{
	Sim s;
	ASSERT_EQ(s.board.control_write("fault", GetParam().spec), 0);
	const auto r = send(s, GetParam().cmd);
	ASSERT_EQ(r.ack, 0xCC);
	ASSERT_TRUE(r.reply);
	GetParam().check(*r.reply);
}

// Cutting stops at the header: 200 bytes off an 11-byte frame leaves the three bytes 03 51 51,
// still with a matching length and checksum.
INSTANTIATE_TEST_SUITE_P(
	Faults, ReplyFaults,
	::testing::Values(
		ReplyFault{"badsum 0x51", 0x51,
			   [](const Bytes &f) {
				   EXPECT_EQ(f.size(), 11u);
				   EXPECT_NE(f[1], vumotest::frame_sum(f));
			   }},
		ReplyFault{"badecho 0x51", 0x51,
			   [](const Bytes &f) {
				   // The echo is 0x51 + 1 and the checksum is made over it, so a host notices this
				   // fault only by comparing the echo.
				   EXPECT_EQ(f[2], 0x52);
				   EXPECT_EQ(f[1], vumotest::frame_sum(f)) << "checksum of what was sent";
			   }},
		ReplyFault{"short 0x5A 2", 0x5A,
			   [](const Bytes &f) {
				   // 15 - 2 = 13. The length byte shrinks along with the frame, so it is well
				   // formed and just carries two data bytes fewer.
				   EXPECT_EQ(f[0], 13);
				   EXPECT_EQ(f.size(), 13u);
				   EXPECT_EQ(f[1], vumotest::frame_sum(f));
			   }},
		ReplyFault{"long 0x5A", 0x5A,
			   [](const Bytes &f) {
				   // Without a count one byte is added: 15 + 1 = 16.
				   EXPECT_EQ(f[0], 16);
				   EXPECT_EQ(f.size(), 16u);
			   }},
		ReplyFault{"short 0x51 200", 0x51, [](const Bytes &f) { EXPECT_EQ(f, (Bytes{0x03, 0x51, 0x51})); }}),
	[](const auto &info) { return case_name(info.index, info.param.spec); });

TEST(Faults, NoReplyAfterTheAck)
{
	Sim s;
	ASSERT_EQ(s.board.control_write("fault", "noreply 0x51"), 0);
	const auto r = send(s, 0x51);
	EXPECT_EQ(r.ack, 0xCC);
	EXPECT_FALSE(r.reply);
	// With the reply suppressed, the controller must not wait for a host ACK either.
	EXPECT_TRUE(s.board.controller().idle());
}

TEST(Faults, SilenceAnswersNothing)
{
	Sim s;
	ASSERT_EQ(s.board.control_write("fault", "silence"), 0);
	EXPECT_EQ(send(s, 0x20).ack, std::nullopt);
	// Silence looks like idle filler on the wire; a host can tell it only by the missing answer.
	EXPECT_EQ(s.m.read(300), Bytes(300, 0x00));
	ASSERT_EQ(s.board.control_write("fault", "clear silence"), 0);
	EXPECT_EQ(send(s, 0x20).ack, 0xCC);
}

// Command 0x53 switches to the boot loader. If it is not ACKed, the fatal failure in SetUp keeps
// the test body from running in the wrong mode.
class BootFaults : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(send(s, 0x53).ack, 0xCC); }
	// ASSERT macros need a void function, hence EXPECT and the fallback of 0. The status sits at
	// index 2, where application replies carry the echo.
	std::uint8_t status()
	{
		const auto r = send(s, 0x23);
		EXPECT_TRUE(r.reply);
		return r.reply ? (*r.reply)[2] : 0;
	}
	// The payload is the start address 0 followed by the size, each as a 32-bit word. A failed
	// ASSERT leaves this helper only; the calling test runs on.
	void download(std::uint32_t size)
	{
		Bytes d = be32(0);
		const Bytes n = be32(size);
		d.insert(d.end(), n.begin(), n.end());
		ASSERT_EQ(send(s, 0x21, d).ack, 0xCC);
	}
	Sim s;
};

TEST_F(BootFaults, StatusAfterDownload)
{
	ASSERT_EQ(s.board.control_write("fault", "blstatus 0x44 download"), 0);
	download(152);
	EXPECT_EQ(status(), 0x44);
}

// Blocks count from 1 and 228 = 3 * 76, so the forced 0x43 shows after the second of three blocks
// and 0x40 is back after the third.
TEST_F(BootFaults, StatusAfterBlockN)
{
	ASSERT_EQ(s.board.control_write("fault", "blstatus 0x43 block 2"), 0);
	download(228);
	const std::uint8_t want[] = {0x40, 0x43, 0x40};
	for (std::uint8_t w : want) {
		ASSERT_EQ(send(s, 0x24, Bytes(76, 0x11)).ack, 0xCC);
		EXPECT_EQ(status(), w);
	}
}

TEST_F(BootFaults, FlashFailureOfOneBlock)
{
	ASSERT_EQ(s.board.control_write("fault", "flashfail 2"), 0);
	download(228);
	ASSERT_EQ(send(s, 0x24, Bytes(76, 0x11)).ack, 0xCC);
	EXPECT_EQ(status(), 0x40);
	ASSERT_EQ(send(s, 0x24, Bytes(76, 0x22)).ack, 0xCC);
	// The block was ACKed all the same: the ACK speaks for the frame, and the programming result
	// has to be asked for.
	EXPECT_EQ(status(), 0x44);
	const auto flash = s.board.controller().memory().flash();
	// The first block fills offsets 0 to 75, so 75 is its last byte and 76 the first of the failed
	// one.
	EXPECT_EQ(flash[75], 0x11);
	EXPECT_EQ(flash[76], 0xFF) << "the failed block left the flash erased";
}

TEST_F(BootFaults, FlashFailureOfEveryBlock)
{
	ASSERT_EQ(s.board.control_write("fault", "flashfail"), 0);
	download(76);
	ASSERT_EQ(send(s, 0x24, Bytes(76, 0x11)).ack, 0xCC);
	EXPECT_EQ(status(), 0x44);
}

// An absent chip is no link error: the read is ACKed and answered at full length, with 0xFF for
// each of the 7 bytes asked for.
TEST(Faults, RtcAbsentReadsAllOnes)
{
	Sim s;
	ASSERT_EQ(s.board.control_write("fault", "rtc_absent"), 0);
	const auto r = send(s, 0x56, {0x6F, 0x00, 7});
	ASSERT_TRUE(r.reply);
	EXPECT_EQ(Master::app_payload(*r.reply), Bytes(7, 0xFF));
}

TEST(Faults, I2cReadComesBackShort)
{
	Sim s;
	ASSERT_EQ(s.board.control_write("fault", "i2c_short 2"), 0);
	const auto r = send(s, 0x56, {0x6F, 0x00, 7});
	ASSERT_TRUE(r.reply);
	// Three header bytes, then 7 - 2 = 5 data bytes.
	EXPECT_EQ(r.reply->size(), 3u + 5u);
}

TEST(Faults, OscillatorThatNeverStopsKeepsOscrun)
{
	Sim s;
	ASSERT_EQ(s.board.control_write("fault", "osc_never_stops"), 0);
	// Clearing the start bit in register 0 normally drops OSCRUN, bit 0x20 of register 3, about 1
	// ms later. The 1000 ms wait rules out that it was merely read too early.
	ASSERT_EQ(send(s, 0x57, {0x6F, 0x00, 1, 0x00}).ack, 0xCC);
	s.clock.advance_ms(1000);
	const auto r = send(s, 0x56, {0x6F, 0x03, 1});
	ASSERT_TRUE(r.reply);
	EXPECT_EQ((*r.reply)[3] & 0x20, 0x20);
}

struct GrammarCase {
	const char *spec;
	const char *listed; // nullptr: refused with -EINVAL
};

void PrintTo(const GrammarCase &c, std::ostream *os) { *os << c.spec; }

class Grammar : public ::testing::TestWithParam<GrammarCase> {};

// A fault is armed beforehand so that a refused spec can be seen to leave the state alone, and an
// accepted one to be listed after it.
TEST_P(Grammar, ParsesAndLists)
{
	vsim::Faults f;
	ASSERT_EQ(f.apply("nak 0x20"), 0);
	const std::string before = f.list();
	const int r = f.apply(GetParam().spec);
	if (!GetParam().listed) {
		EXPECT_EQ(r, -EINVAL);
		EXPECT_EQ(f.list(), before) << "nothing changed";
		return;
	}
	EXPECT_EQ(r, 0);
	EXPECT_EQ(f.list(), before + GetParam().listed);
}

// The list is a normal form, not an echo: defaults are filled in ("garbage" gives 3), command
// codes get upper-case hex, "EIO" becomes 5 and -22 becomes 22. Command codes need their 0x, while
// a garbage count must not have one.
INSTANTIATE_TEST_SUITE_P(
	Faults, Grammar,
	::testing::Values(GrammarCase{"nak", "nak\n"}, GrammarCase{"nak 0x5a", "nak 0x5A\n"},
			  GrammarCase{"noack 0x21\n", "noack 0x21\n"}, GrammarCase{"garbage", "garbage 3\n"},
			  GrammarCase{"garbage 0x51 7", "garbage 0x51 7\n"}, GrammarCase{"garbage 9", "garbage 9\n"},
			  GrammarCase{"badsum 0x23", "badsum 0x23\n"}, GrammarCase{"badecho", "badecho\n"},
			  GrammarCase{"short 0x5A", "short 0x5A 1\n"}, GrammarCase{"long 0x5A 4", "long 0x5A 4\n"},
			  GrammarCase{"noreply 0x5C", "noreply 0x5C\n"}, GrammarCase{"silence", "silence\n"},
			  GrammarCase{"blstatus 0x44 download", "blstatus 0x44 download\n"},
			  GrammarCase{"blstatus 0x45 block 12", "blstatus 0x45 block 12\n"},
			  GrammarCase{"flashfail", "flashfail\n"}, GrammarCase{"flashfail 3", "flashfail 3\n"},
			  GrammarCase{"rtc_absent", "rtc_absent\n"}, GrammarCase{"osc_never_stops", "osc_never_stops\n"},
			  GrammarCase{"osc_never_starts", "osc_never_starts\n"}, GrammarCase{"i2c_short", "i2c_short 1\n"},
			  GrammarCase{"i2c_short 3", "i2c_short 3\n"}, GrammarCase{"nodev", "nodev\n"},
			  GrammarCase{"readback mode 1", "readback mode 1\n"},
			  GrammarCase{"readback bits 0x10", "readback bits 16\n"},
			  GrammarCase{"readback speed 999000", "readback speed 999000\n"},
			  GrammarCase{"ioctl message EIO", "ioctl message 5\n"},
			  GrammarCase{"ioctl rd_mode -22", "ioctl rd_mode 22\n"},
			  GrammarCase{"nak 0x5A every 3", "nak 0x5A every 3\n"},
			  GrammarCase{"garbage 0x51 7 every 2", "garbage 0x51 7 every 2\n"},
			  GrammarCase{"garbage every 2", "garbage 3 every 2\n"},
			  GrammarCase{"noreply chance 0.25", "noreply chance 0.25 seed 1\n"},
			  GrammarCase{"badsum 0x23 chance 1 seed 0x10", "badsum 0x23 chance 1 seed 16\n"},
			  GrammarCase{"  nak   0x20  ", ""}, // the same fault again: replaced, not doubled
			  GrammarCase{"", nullptr}, GrammarCase{"bogus", nullptr}, GrammarCase{"nak 0x100", nullptr},
			  GrammarCase{"nak 90", nullptr}, GrammarCase{"nak 0x5A extra", nullptr},
			  GrammarCase{"garbage 0x51 0", nullptr}, GrammarCase{"garbage 0x51 0x04", nullptr},
			  GrammarCase{"short 0x5A 256", nullptr}, GrammarCase{"silence now", nullptr},
			  GrammarCase{"blstatus 0x44", nullptr}, GrammarCase{"blstatus 68 download", nullptr},
			  GrammarCase{"blstatus 0x44 block 0", nullptr}, GrammarCase{"blstatus 0x44 block", nullptr},
			  GrammarCase{"flashfail x", nullptr}, GrammarCase{"i2c_short 0", nullptr},
			  GrammarCase{"readback mode 256", nullptr}, GrammarCase{"readback lsb 1", nullptr},
			  GrammarCase{"ioctl message", nullptr}, GrammarCase{"ioctl open EIO", nullptr},
			  GrammarCase{"ioctl message 0", nullptr}, GrammarCase{"ioctl message EWHAT", nullptr},
			  GrammarCase{"clear bogus", nullptr}, GrammarCase{"clear nak extra", nullptr},
			  GrammarCase{"nak every", nullptr}, GrammarCase{"nak every 0", nullptr},
			  GrammarCase{"nak every 2 3", nullptr}, GrammarCase{"nak chance 0", nullptr},
			  GrammarCase{"nak chance 1.5", nullptr}, GrammarCase{"nak chance x", nullptr},
			  GrammarCase{"nak chance 0.5 seed", nullptr}, GrammarCase{"nak chance 0.5 sed 3", nullptr},
			  GrammarCase{"silence every 2", nullptr}),
	[](const auto &info) { return case_name(info.index, info.param.spec); });

// The 65th block number is refused without touching the list. Block 7 is still accepted at the
// limit because it is already there and needs no new place.
TEST(Grammar, PerBlockFaultsAreLimitedTo64)
{
	for (const char *kind : {"flashfail ", "blstatus 0x43 block "}) {
		vsim::Faults f;
		for (int n = 1; n <= 64; n++)
			ASSERT_EQ(f.apply(kind + std::to_string(n)), 0) << kind << n;
		const std::string full = f.list();
		EXPECT_EQ(f.apply(kind + std::to_string(65)), -EINVAL) << kind;
		EXPECT_EQ(f.list(), full);
		EXPECT_EQ(f.apply(kind + std::to_string(7)), 0) << kind << "one already listed can be given again";
	}
}

// The message quotes the offending word and the whole spec. "readback mode" simply ends too early,
// so it gets the general wording.
TEST(Grammar, ARefusalNamesTheWord)
{
	const struct {
		const char *spec, *why;
	} cases[] = {
		{"bogus 1", "unknown fault \"bogus\""},
		{"nak 0x5G", "\"0x5G\" is wrong in \"nak 0x5G\""},
		{"nak 0x5A extra", "\"extra\" is wrong in \"nak 0x5A extra\""},
		{"garbage 0x51 0", "\"0\" is wrong in \"garbage 0x51 0\""},
		{"silence now", "\"now\" is wrong in \"silence now\""},
		{"blstatus 0x44 block x", "\"x\" is wrong in \"blstatus 0x44 block x\""},
		{"nak every 2 3", "\"3\" is wrong in \"nak every 2 3\""},
		{"nak chance 0.5 seed", "\"seed\" is wrong in \"nak chance 0.5 seed\""},
		{"ioctl open EIO", "\"open\" is wrong in \"ioctl open EIO\""},
		{"readback mode", "missing or extra words in \"readback mode\""},
	};
	for (const auto &c : cases) {
		vsim::Faults f;
		std::string why;
		EXPECT_EQ(f.apply(c.spec, &why), -EINVAL) << c.spec;
		EXPECT_EQ(why, c.why) << c.spec;
	}
}

// What a frame of this command meets, frame after frame: x hit, . not.
std::string hits(vsim::Faults &f, std::initializer_list<std::uint8_t> commands, int rounds = 1)
{
	// Each call to take_for_frame() advances the fault's count, so this helper changes f, and a
	// second call would carry on where the first stopped.
	std::string out;
	for (int i = 0; i < rounds; i++)
		for (auto c : commands)
			out += f.take_for_frame(c).empty() ? '.' : 'x';
	return out;
}

TEST(Faults, IntermittentOnesHitEveryNthOrBySeededChanceAndStayArmed)
{
	vsim::Faults every;
	ASSERT_EQ(every.apply("nak 0x5A every 3"), 0);
	// 0x5A takes the odd places of the twelve letters; its third and sixth frames are letters 5
	// and 11.
	EXPECT_EQ(hits(every, {0x5A, 0x23}, 6), "....x.....x.") << "only its own command is counted";
	vsim::Faults any;
	ASSERT_EQ(any.apply("noreply every 2"), 0);
	// Without a command code all frames share one count, so letters 2, 4 and 6 are hit, each a
	// different command.
	EXPECT_EQ(hits(any, {0x5A, 0x23, 0x5C}, 2), ".x.x.x");

	// A new Faults per run restarts the random sequence from its seed.
	const auto run = [](const char *spec) {
		vsim::Faults f;
		EXPECT_EQ(f.apply(spec), 0) << spec;
		return hits(f, {0x5A}, 1000);
	};
	const std::string quarter = run("nak chance 0.25 seed 7");
	EXPECT_EQ(quarter, run("nak chance 0.25 seed 7")) << "a seed repeats";
	EXPECT_NE(quarter, run("nak chance 0.25 seed 8"));
	const auto n = std::count(quarter.begin(), quarter.end(), 'x');
	// 1000 * 0.25 gives about 250 hits, with a standard deviation near 14. As the seed is fixed,
	// the result does not vary from run to run.
	EXPECT_GT(n, 200);
	EXPECT_LT(n, 300);
	EXPECT_EQ(run("nak chance 1"), std::string(1000, 'x'));
}

// Clearing a kind removes both the per-command and the plain "nak" and leaves "silence" armed.
TEST(Grammar, ClearByKind)
{
	vsim::Faults f;
	ASSERT_EQ(f.apply("nak 0x20"), 0);
	ASSERT_EQ(f.apply("nak"), 0);
	ASSERT_EQ(f.apply("silence"), 0);
	ASSERT_EQ(f.apply("clear nak"), 0);
	EXPECT_EQ(f.list(), "silence\n");
	ASSERT_EQ(f.apply("clear"), 0);
	EXPECT_EQ(f.list(), "");
}

} // namespace
} // namespace simtest
