// The bus decoder on scripted cycles: what it calls each one, for the cases the
// driver does not produce by itself (malformed host frames, time-outs, the boot
// loader, the I2C pass-through).
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>
#include "master.hpp"
#include "vsim/bus_decoder.hpp"

namespace simtest {
namespace {

using vsim::BusCycle;
using vsim::BusDecoder;
using vsim::ControllerMode;
using Bytes = std::vector<std::uint8_t>;

struct Cycle {
	Bytes mosi, miso;
	std::uint64_t tick = 0;
	ControllerMode mode = ControllerMode::Application;
};

struct Row {
	const char *name;
	std::vector<Cycle> cycles;
	std::vector<std::string> meanings;
};

// Listed by name: the bytes would print as addresses, which change from run to run.
void PrintTo(const Row &r, std::ostream *os)
{
	*os << r.name;
}

Cycle host(Bytes mosi, std::uint64_t tick = 0, ControllerMode mode = ControllerMode::Application)
{
	Bytes zeros(mosi.size(), 0);
	return {std::move(mosi), std::move(zeros), tick, mode};
}

Cycle reads(Bytes miso, std::uint64_t tick = 0)
{
	Bytes zeros(miso.size(), 0);
	return {std::move(zeros), std::move(miso), tick};
}

constexpr auto kBoot = ControllerMode::BootLoader;

class Decoder : public ::testing::TestWithParam<Row> {};

TEST_P(Decoder, NamesEachCycle)
{
	BusDecoder d;
	std::vector<std::string> got;
	for (const auto &c : GetParam().cycles) {
		std::string m;
		d.cycle(c.mosi, c.miso, c.mode, c.tick, &m);
		got.push_back(m);
	}
	EXPECT_EQ(got, GetParam().meanings);
}

// Untraced, the decoder takes the common cycles on a shorter path: it must count
// every row as the traced decoder does.
TEST_P(Decoder, CountsTheSameUntraced)
{
	BusDecoder traced, untraced;
	for (const auto &c : GetParam().cycles) {
		std::string m;
		traced.cycle(c.mosi, c.miso, c.mode, c.tick, &m);
		untraced.cycle(c.mosi, c.miso, c.mode, c.tick, nullptr);
	}
	const auto fields = [](const vsim::BusCounters &b) {
		return std::vector<std::uint64_t>{b.cycles,	    b.frames,	 b.malformed,	     b.acks,	 b.naks,
						  b.ack_timeouts,   b.replies,	 b.bad_checksum,     b.bad_echo, b.bad_length,
						  b.reply_timeouts, b.host_acks, b.resyncs,	     b.polls,	 b.polls_complete};
	};
	EXPECT_EQ(fields(untraced.counters()), fields(traced.counters()));
}

INSTANTIATE_TEST_SUITE_P(
	Rows, Decoder,
	::testing::Values(
		Row{"ping_acked", {host({0x03, 0x20, 0x20}), reads({0x00}, 1), reads({0xCC}, 2)},
		    {"frame len=3 cmd=0x20 Ping sum=ok", "wait-ack", "ack cmd=0x20"}},
		Row{"bad_checksum_nak", {host({0x03, 0x21, 0x20}), reads({0x33}, 1)},
		    {"frame len=3 cmd=0x20 Ping sum=bad(0x21!=0x20)", "nak cmd=0x00"}},
		Row{"too_short", {host({0x02, 0x00})}, {"frame len=2 malformed=short"}},
		Row{"lone_ack_is_stray", {host({0xCC})}, {"stray tx=0xCC"}},
		Row{"garbage_before_ack", {host({0x03, 0x20, 0x20}), reads({0xA5}, 1), reads({0xCC}, 2)},
		    {"frame len=3 cmd=0x20 Ping sum=ok", "garbage rx=0xA5", "ack cmd=0x20"}},
		// The ACK wait runs out after 2000 ticks; the reads after it drain the link.
		Row{"ack_timeout_then_resync",
		    {host({0x03, 0x20, 0x20}, 10), reads({0x00}, 2011), reads({0x00}, 2012), host({0xCC}, 2013)},
		    {"frame len=3 cmd=0x20 Ping sum=ok", "wait-ack", "timeout wait=ack ; resync-start", "host-ack ; resync-end"}},
		Row{"reply_with_wrong_echo",
		    {host({0x03, 0x23, 0x23}), reads({0xCC}, 1), reads({0x04}, 2), reads({0x00, 0x24, 0x00}, 2)},
		    {"frame len=3 cmd=0x23 GetStatus sum=ok", "ack cmd=0x23", "reply-start len=4",
		     "reply len=4 cmd=0x23 echo=bad(0x24) sum=bad(0x00!=0x24) status=0x00"}},
		// A reply cut off by the host's next frame leaves nothing behind for the next one.
		Row{"abandoned_reply_then_a_whole_one",
		    {host({0x03, 0x23, 0x23}), reads({0xCC}, 1), reads({0x04}, 2), reads({0x23}, 2),
		     host({0x03, 0x20, 0x20}, 3), reads({0xCC}, 4), host({0x03, 0x23, 0x23}, 5), reads({0xCC}, 6),
		     reads({0x04}, 7), reads({0x23, 0x23, 0x00}, 7)},
		    {"frame len=3 cmd=0x23 GetStatus sum=ok", "ack cmd=0x23", "reply-start len=4", "reply-part",
		     "abandoned cmd=0x23 ; frame len=3 cmd=0x20 Ping sum=ok", "ack cmd=0x20",
		     "frame len=3 cmd=0x23 GetStatus sum=ok", "ack cmd=0x23", "reply-start len=4",
		     "reply len=4 cmd=0x23 sum=ok status=0x00"}},
		// A host that moves on within the cycle that reads a reply out: its first
		// non-zero byte starts a frame (or is its ACK) however the cycle was cut.
		Row{"host_moves_on_within_a_reply_read",
		    {host({0x03, 0x23, 0x23}), reads({0xCC}, 1), reads({0x04}, 2),
		     Cycle{{0x00, 0x03, 0x20, 0x20}, {0x23, 0x23, 0x00, 0x00}, 2}, reads({0xCC}, 3),
		     host({0x03, 0x23, 0x23}, 4), reads({0xCC}, 5), reads({0x04}, 6),
		     Cycle{{0x00, 0x00, 0xCC}, {0x23, 0x23, 0x00}, 6}},
		    {"frame len=3 cmd=0x23 GetStatus sum=ok", "ack cmd=0x23", "reply-start len=4",
		     "abandoned cmd=0x23 ; frame len=3 cmd=0x20 Ping sum=ok", "ack cmd=0x20",
		     "frame len=3 cmd=0x23 GetStatus sum=ok", "ack cmd=0x23", "reply-start len=4",
		     "reply len=4 cmd=0x23 sum=ok status=0x00 ; host-ack cmd=0x23"}},
		Row{"i2c_read_names_rtc_registers",
		    {host({0x06, 0xC7, 0x56, 0x6F, 0x00, 0x02}), reads({0xCC}, 1), reads({0x05}, 2),
		     reads({0xDA, 0x56, 0x80, 0x04}, 2), host({0xCC}, 2)},
		    {"frame len=6 cmd=0x56 GetI2C dev=0x6F(MCP7940) reg=0x00(RTCSEC) count=2 sum=ok", "ack cmd=0x56",
		     "reply-start len=5", "reply len=5 cmd=0x56 sum=ok RTCSEC=0x80 RTCMIN=0x04", "host-ack cmd=0x56"}},
		Row{"i2c_write_ds3231",
		    {host({0x07, 0xCF, 0x57, 0x68, 0x0F, 0x01, 0x00})},
		    {"frame len=7 cmd=0x57 SetI2C dev=0x68(DS3231) reg=0x0F count=1 STATUS=0x00 sum=ok"}},
		Row{"boot_loader_download_and_status",
		    {host({0x0B, 0x0C, 0x21, 0, 0, 0, 0, 0, 0, 0x03, 0xE8}, 0, kBoot), reads({0xCC}, 1),
		     host({0x03, 0x23, 0x23}, 2, kBoot), reads({0xCC}, 3), reads({0x03}, 4), reads({0x40, 0x40}, 4),
		     host({0xCC}, 4)},
		    {"frame len=11 cmd=0x21 DOWNLOAD addr=0x00000000 size=1000 sum=ok", "ack cmd=0x21",
		     "frame len=3 cmd=0x23 GET_STATUS sum=ok", "ack cmd=0x23", "reply-start len=3",
		     "reply len=3 cmd=0x23 sum=ok status=0x40(SUCCESS)", "host-ack cmd=0x23"}}),
	[](const auto &info) { return std::string(info.param.name); });

TEST(DecoderCounters, PollCompleteOnlyWhenEveryExchangeWasAnswered)
{
	BusDecoder d;
	const auto run = [&](const Cycle &c) { d.cycle(c.mosi, c.miso, c.mode, c.tick, nullptr); };
	const auto status_query = [&](std::uint8_t sum) {
		run(host({0x03, 0x23, 0x23}));
		run(reads({0xCC}));
		run(reads({0x04}));
		run(reads({sum, 0x23, 0x00}));
	};
	run(host({0x03, 0x20, 0x20}));
	run(reads({0xCC}));
	status_query(0x23);
	run(host({0xCC}));
	EXPECT_EQ(d.counters().polls, 1u);
	EXPECT_EQ(d.counters().polls_complete, 1u);
	// The same cycle with a bad reply checksum: done, not complete.
	run(host({0x03, 0x20, 0x20}));
	run(reads({0xCC}));
	status_query(0x99);
	run(reads({0x00}));
	EXPECT_EQ(d.counters().polls, 2u);
	EXPECT_EQ(d.counters().polls_complete, 1u);
	EXPECT_EQ(d.counters().bad_checksum, 1u);
	EXPECT_EQ(d.counters().resyncs, 1u);
}

// A firmware upload against the controller model, polled as the driver polls
// (one read a tick): the decoder follows the application into its boot loader
// and back, and names each boot loader command and status.
TEST(DecoderOnTheModel, FirmwareUploadSequence)
{
	simtest::Sim s;
	std::vector<std::string> ev;
	s.board.set_bus_sink([&](const BusCycle &c) {
		if (c.meaning != "wait-ack" && c.meaning != "wait-reply")
			ev.push_back(c.meaning);
	});
	const auto command = [&](std::uint8_t cmd, const Bytes &data = {}) {
		s.m.xfer(simtest::Master::frame(cmd, data));
		for (int i = 0; i < 2000; i++) {
			s.clock.advance_ms(1);
			const auto b = s.m.poll();
			if (b == 0xCC || b == 0x33)
				return;
		}
		FAIL() << "no answer to " << int{cmd};
	};
	const auto query = [&](std::uint8_t cmd) {
		command(cmd);
		std::uint8_t len = s.m.poll();
		for (int i = 0; i < 1000 && len == 0; i++) {
			s.clock.advance_ms(1);
			len = s.m.poll();
		}
		ASSERT_NE(len, 0);
		s.m.read(len - 1u);
		s.m.xfer({0xCC});
	};
	Bytes image(152);
	for (std::size_t i = 0; i < image.size(); i++)
		image[i] = static_cast<std::uint8_t>(i);
	command(0x53);
	query(0x23);
	command(0x20);
	command(0x21, {0, 0, 0, 0, 0, 0, 0, 152});
	query(0x23);
	for (std::size_t at = 0; at < image.size(); at += 76) {
		command(0x24, Bytes(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at) + 76));
		query(0x23);
	}
	command(0x25);
	query(0x23);
	s.board.set_bus_sink({});

	const std::vector<std::string> status_ok = {"frame len=3 cmd=0x23 GET_STATUS sum=ok", "ack cmd=0x23",
						    "reply-start len=3", "reply len=3 cmd=0x23 sum=ok status=0x40(SUCCESS)",
						    "host-ack cmd=0x23"};
	std::vector<std::string> want = {"frame len=3 cmd=0x53 StartBootloader sum=ok", "ack cmd=0x53"};
	want.insert(want.end(), status_ok.begin(), status_ok.end());
	want.insert(want.end(), {"frame len=3 cmd=0x20 PING sum=ok", "ack cmd=0x20",
				 "frame len=11 cmd=0x21 DOWNLOAD addr=0x00000000 size=152 sum=ok", "ack cmd=0x21"});
	want.insert(want.end(), status_ok.begin(), status_ok.end());
	for (int block = 0; block < 2; block++) {
		want.push_back("frame len=79 cmd=0x24 SEND_DATA bytes=76 sum=ok");
		want.push_back("ack cmd=0x24");
		want.insert(want.end(), status_ok.begin(), status_ok.end());
	}
	want.insert(want.end(), {"frame len=3 cmd=0x25 RESET sum=ok", "ack cmd=0x25",
				 "frame len=3 cmd=0x23 GetStatus sum=ok", "ack cmd=0x23", "reply-start len=4",
				 "reply len=4 cmd=0x23 sum=ok status=0x00", "host-ack cmd=0x23"});
	EXPECT_EQ(ev, want);
	EXPECT_EQ(s.board.status().mode, ControllerMode::Application);
	const auto &c = s.board.status().bus;
	EXPECT_EQ(c.frames, 11u);
	EXPECT_EQ(c.acks, 11u);
	EXPECT_EQ(c.host_acks, 5u);
	EXPECT_EQ(c.resyncs, 0u);
}

} // namespace
} // namespace simtest
