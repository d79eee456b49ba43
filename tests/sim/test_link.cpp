// The controller's framing on the wire: ACK/NAK, reply frames, the host ACK,
// idle filler, delays, and what it does with bytes that make no sense.
#include <gtest/gtest.h>

#include <random>

#include "master.hpp"
#include "vsim/controller.hpp"

namespace simtest {
namespace {

using vsim::ControllerMode;

TEST(Link, FirmwareVersionExchangeByteForByte)
{
	Sim s;
	Master &m = s.m;
	EXPECT_EQ(m.xfer({0x03, 0x51, 0x51}), Bytes(3, 0x00)) << "nothing to say while the frame comes in";
	EXPECT_EQ(m.poll(), 0x00) << "ACK comes as 0x00 then 0xCC";
	EXPECT_EQ(m.poll(), 0xCC);
	EXPECT_EQ(m.poll(), 0x00) << "reply delay";
	EXPECT_EQ(m.poll(), 0x00);
	EXPECT_EQ(m.poll(), 0x0B) << "length: 3 + 8";
	// hw 2, sw 280 (0x118): checksum 0x51 + 0x02 + 0x01 + 0x18.
	EXPECT_EQ(m.read(10), (Bytes{0x6C, 0x51, 0, 0, 0, 2, 0, 0, 0x01, 0x18}));
	EXPECT_FALSE(s.board.controller().idle()) << "waits for the host ACK";
	m.host_ack();
	EXPECT_EQ(s.board.controller().host_acks(), 1u);
	EXPECT_TRUE(s.board.controller().idle());
	EXPECT_EQ(m.read(4), Bytes(4, 0x00)) << "idle filler";
}

TEST(Link, PingIsAckedWithoutReply)
{
	Sim s;
	s.m.xfer({0x03, 0x20, 0x20});
	EXPECT_EQ(s.m.wait_ack(), 0xCC);
	EXPECT_TRUE(s.board.controller().idle());
	EXPECT_EQ(s.m.read(8), Bytes(8, 0x00));
}

TEST(Link, DeviceIdentificationReadFrame)
{
	Sim s;
	// 0x58 + 0x40 + 0x0F + 0xE0 + 0x00 = 0x187
	s.m.xfer({0x07, 0x87, 0x58, 0x40, 0x0F, 0xE0, 0x00});
	ASSERT_EQ(s.m.wait_ack(), 0xCC);
	auto f = s.m.read_frame();
	ASSERT_TRUE(f);
	// 0x58 + 0x18 + 0x05 + 0x01 + 0x02 = 0x78
	EXPECT_EQ(*f, (Bytes{0x07, 0x78, 0x58, 0x18, 0x05, 0x01, 0x02}));
}

struct BadFrame {
	const char *name;
	Bytes frame;
};

void PrintTo(const BadFrame &c, std::ostream *os) { *os << c.name; }

class RejectedFrames : public ::testing::TestWithParam<BadFrame> {};

TEST_P(RejectedFrames, AreNakedAndChangeNothing)
{
	Sim s;
	s.m.xfer(GetParam().frame);
	EXPECT_EQ(s.m.wait_ack(), 0x33);
	EXPECT_FALSE(s.board.controller().backlight().received);
	EXPECT_TRUE(s.board.controller().idle()) << "no reply after a NAK";
	EXPECT_EQ(s.m.command(0x20), 0xCC) << "the link goes on";
}

INSTANTIATE_TEST_SUITE_P(Link, RejectedFrames,
			 ::testing::Values(BadFrame{"checksum_off_by_one", {0x0B, 0x01, 0x5B, 0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20}},
					   BadFrame{"checksum_zero", {0x03, 0x00, 0x5B}},
					   BadFrame{"length_one", {0x01}},
					   BadFrame{"length_two", {0x02, 0x00}}),
			 [](const auto &info) { return std::string(info.param.name); });

struct Mode {
	const char *name;
	ControllerMode mode;
};

void PrintTo(const Mode &c, std::ostream *os) { *os << c.name; }

// A board in the given mode, idle.
struct InMode : Sim {
	explicit InMode(Mode m, vsim::BoardConfig config = vsim::BoardConfig::defaults()) : Sim(config)
	{
		if (m.mode == ControllerMode::BootLoader) {
			EXPECT_EQ(this->m.command(0x53), 0xCC);
		}
		EXPECT_EQ(board.controller().mode(), m.mode);
	}
};

class BothModes : public ::testing::TestWithParam<Mode> {};

// The application ignores them; to the boot loader any first byte is a packet size
// (its own tests).
TEST(Link, StrayControlBytesWhileIdleAreIgnoredByTheApplication)
{
	InMode s({"application", ControllerMode::Application});
	for (std::uint8_t b : {0xCC, 0x33, 0x00, 0xCC})
		EXPECT_EQ(s.m.xfer({b}), Bytes{0x00});
	EXPECT_TRUE(s.board.controller().idle());
	EXPECT_EQ(s.m.command(0x20), 0xCC) << "PING right after them";
}

TEST(Link, FramesWhoseLengthLooksLikeAckOrNak)
{
	Sim s;
	// 0x33 = 51 bytes: an I2C write of 45 data bytes; 0xCC = 204: one of 198.
	for (std::uint8_t count : {45, 198}) {
		Bytes data{0x50, 0x00, count};
		data.resize(3u + count, 0x01);
		const Bytes f = Master::frame(0x57, data);
		ASSERT_TRUE(f[0] == 0x33 || f[0] == 0xCC);
		s.m.xfer(f);
		EXPECT_EQ(s.m.wait_ack(), 0xCC) << int(count);
	}
}

TEST(Link, AnotherByteThanAckEndsTheHandshake)
{
	Sim s;
	s.m.xfer(Master::frame(0x23));
	ASSERT_EQ(s.m.wait_ack(), 0xCC);
	ASSERT_TRUE(s.m.read_frame());
	s.m.xfer({0x55});
	EXPECT_EQ(s.board.controller().failed_handshakes(), 1u);
	EXPECT_EQ(s.board.controller().host_acks(), 0u);
	EXPECT_TRUE(s.board.controller().idle());
	EXPECT_EQ(s.m.command(0x20), 0xCC);
}

// A reply the host has not fetched stays queued, as in a transmit FIFO: it goes out
// first, and a frame sent meanwhile is lost.
TEST(Link, AnUnfetchedReplyGoesOutBeforeAnythingElse)
{
	Sim s;
	s.m.xfer(Master::frame(0x51));
	ASSERT_EQ(s.m.wait_ack(), 0xCC);
	EXPECT_EQ(s.m.xfer(Master::frame(0x20)), (Bytes{0x00, 0x00, 0x0B})) << "reply delay, then its length";
	EXPECT_EQ(s.m.wait_ack(), std::nullopt) << "the rest of the reply, then no ACK: the PING was lost";
	s.m.host_ack();
	EXPECT_TRUE(s.board.controller().idle());
	EXPECT_EQ(s.m.command(0x20), 0xCC);
}

vsim::BoardConfig lenient()
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.controller.drop_unfetched_reply = true;
	return cfg;
}

// The lenient link of the board file: the reply is dropped once the host starts anew.
TEST(Link, LenientHostThatGivesUpOnAReplyIsHeardAtOnce)
{
	Sim s(lenient());
	s.m.xfer(Master::frame(0x51));
	ASSERT_EQ(s.m.wait_ack(), 0xCC);
	s.m.xfer(Master::frame(0x20));
	EXPECT_EQ(s.m.wait_ack(), 0xCC);
	EXPECT_TRUE(s.board.controller().idle());
}

// The host ACK after a reply: the next non-zero byte ends the wait, in the
// application as in the boot loader.
TEST_P(BothModes, ZerosDoNotEndTheHostAckWait)
{
	InMode s(GetParam());
	ASSERT_EQ(s.m.command(0x23), 0xCC);
	ASSERT_TRUE(s.m.read_frame());
	EXPECT_EQ(s.m.read(300), Bytes(300, 0x00));
	EXPECT_FALSE(s.board.controller().idle()) << "still waiting";
	s.m.host_ack();
	EXPECT_EQ(s.board.controller().host_acks(), 1u);
	EXPECT_TRUE(s.board.controller().idle());
}

TEST_P(BothModes, AnyOtherByteIsAFailedHandshakeAndConsumed)
{
	InMode s(GetParam());
	ASSERT_EQ(s.m.command(0x23), 0xCC);
	ASSERT_TRUE(s.m.read_frame());
	s.m.xfer({0x03}); // would be a frame's length: it is not taken as one
	EXPECT_EQ(s.board.controller().failed_handshakes(), 1u);
	EXPECT_TRUE(s.board.controller().idle());
	EXPECT_EQ(s.m.command(0x20), 0xCC);
}

// In the application; to the boot loader the lone 0xCC is a packet size even then.
TEST(Link, LenientAckInsideAReplyDropsTheRestAndIsStray)
{
	InMode s({"application", ControllerMode::Application}, lenient());
	ASSERT_EQ(s.m.command(0x23), 0xCC);
	while (s.m.poll() == 0x00) {
	} // the length byte; the rest is still queued
	s.m.host_ack();
	EXPECT_EQ(s.board.controller().host_acks(), 0u) << "not the ACK of a reply";
	EXPECT_EQ(s.board.controller().failed_handshakes(), 0u);
	EXPECT_TRUE(s.board.controller().idle());
	EXPECT_EQ(s.m.command(0x20), 0xCC);
}

INSTANTIATE_TEST_SUITE_P(Link, BothModes,
			 ::testing::Values(Mode{"application", ControllerMode::Application},
					   Mode{"boot_loader", ControllerMode::BootLoader}),
			 [](const auto &info) { return std::string(info.param.name); });

struct Delays {
	std::uint32_t ack_delay, reply_delay;
};

void PrintTo(const Delays &c, std::ostream *os) { *os << c.ack_delay << " " << c.reply_delay; }

class ConfiguredDelays : public ::testing::TestWithParam<Delays> {};

TEST_P(ConfiguredDelays, CountBytesClocked)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.controller.ack_delay = GetParam().ack_delay;
	cfg.controller.reply_delay = GetParam().reply_delay;
	Sim s(cfg);
	s.m.xfer(Master::frame(0x23));
	Bytes skipped;
	ASSERT_EQ(s.m.wait_ack(1000, &skipped), 0xCC);
	EXPECT_EQ(skipped, Bytes(GetParam().ack_delay, 0x00));
	int zeros = 0;
	while (s.m.poll() == 0x00 && zeros < 1000)
		zeros++;
	EXPECT_EQ(zeros, static_cast<int>(GetParam().reply_delay));
}

INSTANTIATE_TEST_SUITE_P(Link, ConfiguredDelays, ::testing::Values(Delays{0, 0}, Delays{1, 2}, Delays{7, 30}),
			 [](const auto &info) {
				 return "ack" + std::to_string(info.param.ack_delay) + "_reply" +
					std::to_string(info.param.reply_delay);
			 });

TEST(Link, BootLoaderDropsPacketsLargerThanItsBuffer)
{
	Sim s;
	ASSERT_EQ(s.m.command(0x53), 0xCC);
	ASSERT_EQ(s.board.controller().mode(), ControllerMode::BootLoader);
	ASSERT_EQ(s.m.command(0x21, Bytes{0, 0, 0, 0, 0, 0, 0x01, 0x00}), 0xCC);

	// 77 data bytes after the command: one too many for the 77-byte buffer.
	s.m.xfer(Master::frame(0x24, Bytes(77, 0x11)));
	EXPECT_EQ(s.m.wait_ack(50), std::nullopt) << "neither ACK nor NAK";
	EXPECT_EQ(s.board.controller().memory().flash()[0], 0xFF) << "nothing programmed";

	s.m.xfer(Master::frame(0x24, Bytes(76, 0x11)));
	EXPECT_EQ(s.m.wait_ack(), 0xCC) << "76 data bytes fit";
	EXPECT_EQ(s.board.controller().memory().flash()[75], 0x11);
}

TEST(Link, ApplicationTakesFramesUpToTheLongestLength)
{
	Sim s;
	// I2C write of 252 bytes total payload: device, register, count and 249 data bytes.
	Bytes data{0x50, 0x00, 249};
	data.resize(252, 0xAB);
	ASSERT_EQ(data.size() + 3, 255u);
	EXPECT_EQ(s.m.command(0x57, data), 0xCC);
}

TEST(Link, NoByteSequenceWedgesTheController)
{
	Sim s;
	std::mt19937 rng(1234);
	for (int round = 0; round < 50; round++) {
		Bytes noise(2000);
		for (auto &b : noise)
			b = static_cast<std::uint8_t>(rng());
		s.m.xfer(noise);
		s.clock.advance_ms(3);
		// What a host does to get back in step: drain, then acknowledge.
		s.m.read(256);
		s.m.host_ack();
		s.m.read(300);
		ASSERT_EQ(s.m.command(0x20), 0xCC) << "round " << round;
	}
}

TEST(Link, RandomWellFormedFramesInBothModes)
{
	// Frames that pass the checksum reach every command handler with whatever
	// payload; faults come and go. The link must stay answerable throughout.
	Sim s;
	std::mt19937 rng(77);
	const std::uint8_t cmds[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x51, 0x53, 0x56,
				     0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5E, 0x00, 0xFF};
	const char *faults[] = {"nak", "noack 0x24", "garbage 2", "badsum", "short 0x56 3", "long 0x23",
				"osc_never_stops", "osc_never_starts", "rtc_absent", "i2c_short 9", "clear"};
	for (int i = 0; i < 3000; i++) {
		const std::uint8_t cmd = cmds[rng() % std::size(cmds)];
		Bytes data(rng() % 12 == 0 ? rng() % 253 : rng() % 10);
		for (auto &b : data)
			b = static_cast<std::uint8_t>(rng());
		if (cmd == 0x56 && data.size() >= 3)
			data.resize(3);
		if (rng() % 50 == 0) {
			ASSERT_EQ(s.board.control_write("fault", faults[rng() % std::size(faults)]), 0);
		}
		s.m.xfer(Master::frame(cmd, data));
		s.clock.advance_ms(rng() % 5);
		if (s.m.wait_ack(600) == 0xCC && s.m.read_frame(5))
			s.m.host_ack();
	}
	ASSERT_EQ(s.board.control_write("fault", "clear"), 0);
	s.m.read(600);
	s.m.host_ack();
	EXPECT_EQ(s.m.command(0x20), 0xCC);
}

// The node clocks a message's transfer in one call, a wrapper or a fuzzer byte
// by byte: every way gives the same bytes back and the same decoded counts, on
// either link. The host runs exchanges as the driver does (one read a tick),
// gives up early, reads twice in a tick, sends noise and stray control bytes,
// and the controller is silenced now and then.
TEST(Link, EveryWayOfClockingGivesTheSameBytesAndCounts)
{
	const auto counts = [](const Sim &s) {
		const auto b = s.board.status().bus;
		return std::vector<std::uint64_t>{b.cycles,	 b.frames,	    b.malformed,	 b.acks,     b.naks,
						  b.ack_timeouts, b.replies,	    b.bad_checksum,	 b.bad_echo, b.bad_length,
						  b.reply_timeouts, b.host_acks,    b.resyncs,		 b.polls,    b.polls_complete};
	};
	const std::uint8_t cmds[] = {0x20, 0x23, 0x51, 0x5A, 0x5C, 0x5E, 0x7F};
	const char *faults[] = {"clear", "clear", "clear", "silence", "badsum 0x5A", "garbage 2", "short 0x51 3"};
	for (const bool lenient : {false, true}) {
		auto config = vsim::BoardConfig::defaults();
		config.controller.drop_unfetched_reply = lenient;
		Sim bytes(config), block(config), whole(config);
		block.m.clocking = Master::Clocking::Block;
		whole.m.clocking = Master::Clocking::Cycle;
		Sim *const sims[] = {&bytes, &block, &whole};
		std::mt19937 rng(lenient ? 11 : 5);
		// One cycle on every board, then a tick (or, now and then, none).
		const auto xfer = [&](const Bytes &tx) {
			const Bytes want = bytes.m.xfer(tx);
			EXPECT_EQ(block.m.xfer(tx), want);
			EXPECT_EQ(whole.m.xfer(tx), want);
			const std::uint64_t ms = rng() % 64 != 0;
			for (Sim *s : sims)
				s->clock.advance_ms(ms);
			return want;
		};
		const auto poll = [&](unsigned max) {
			for (unsigned i = 0; i < max; i++)
				if (const std::uint8_t b = xfer({0x00})[0])
					return b;
			return std::uint8_t{0};
		};
		for (int i = 0; i < 600 && !::testing::Test::HasFailure(); i++) {
			if (rng() % 20 == 0) {
				const char *fault = faults[rng() % std::size(faults)];
				for (Sim *s : sims)
					ASSERT_EQ(s->board.control_write("fault", fault), 0);
			}
			if (rng() % 20 == 0) {
				Bytes noise(rng() % 20);
				for (auto &b : noise)
					b = static_cast<std::uint8_t>(rng());
				xfer(noise);
				xfer(Bytes(256, 0x00)); // the host drains what the noise began
			}
			if (rng() % 30 == 0)
				xfer({rng() % 2 ? vsim::kAck : vsim::kNak}); // stray, or a frame's length
			xfer(Master::frame(cmds[rng() % std::size(cmds)]));
			// Mostly patient, sometimes giving up early.
			if (poll(rng() % 16 ? 10 : rng() % 3) != vsim::kAck)
				continue;
			const std::uint8_t length = poll(rng() % 16 ? 10 : rng() % 4);
			if (length > 1) {
				Bytes rest(rng() % 16 ? length - 1u : rng() % length, 0x00); // the rest, or part of it
				if (rng() % 8 == 0) {
					// ... with the host ACK or the next frame in the same cycle.
					const Bytes next =
						rng() % 2 ? Bytes{vsim::kAck} : Master::frame(cmds[rng() % std::size(cmds)]);
					rest.insert(rest.end(), next.begin(), next.end());
					xfer(rest);
					continue;
				}
				xfer(rest);
			}
			if (length != 0)
				xfer({rng() % 16 ? vsim::kAck : std::uint8_t{0x00}}); // the host ACK, or a read on
		}
		EXPECT_EQ(counts(block), counts(bytes));
		EXPECT_EQ(counts(whole), counts(bytes));
		EXPECT_GT(bytes.board.status().bus.replies, 50u) << "the script reaches the replies";
		EXPECT_EQ(whole.board.controller().host_acks(), bytes.board.controller().host_acks());
		EXPECT_EQ(whole.board.controller().failed_handshakes(), bytes.board.controller().failed_handshakes());
	}
}

} // namespace
} // namespace simtest
