// The bus trace against what the wire recorder sees: the same cycles, byte for
// byte and at the same times, each with the meaning a reader of the driver's
// protocol would give it.
#include <algorithm>
#include <ostream>
#include "fixture.hpp"
#include "../support/fw_image.hpp"

namespace vumotest {
namespace {

class Trace : public Driver {
protected:
	void trace()
	{
		board_->set_bus_sink([this](const vsim::BusCycle &c) {
			std::lock_guard g(m_);
			cycles_.push_back(c);
		});
	}
	std::vector<vsim::BusCycle> cycles()
	{
		std::lock_guard g(m_);
		return cycles_;
	}
	// The meanings of the cycles, in order, without the ones that only wait.
	static std::vector<std::string> events(const std::vector<vsim::BusCycle> &cs)
	{
		std::vector<std::string> out;
		for (const auto &c : cs)
			if (c.meaning != "wait-ack" && c.meaning != "wait-reply" && c.meaning != "resync")
				out.push_back(c.meaning);
		return out;
	}
	static void expect_same_as_wire(const std::vector<vsim::BusCycle> &cs, const std::vector<WireMessage> &w)
	{
		ASSERT_EQ(cs.size(), w.size());
		for (std::size_t i = 0; i < w.size(); ++i) {
			SCOPED_TRACE(i);
			EXPECT_EQ(cs[i].mosi, w[i].mosi);
			EXPECT_EQ(cs[i].miso, w[i].miso);
			EXPECT_EQ(cs[i].begin_ns, w[i].begin_ns);
		}
	}

	std::mutex m_;
	std::vector<vsim::BusCycle> cycles_;
};

TEST_F(Trace, SteadyPollCycleIsTracedAsTheRecorderSeesIt)
{
	start();
	run_bursts(1); // the first poll also reads identity and version
	trace();
	clear_wire();
	run_bursts(1);
	board_->set_bus_sink({});
	const auto cs = cycles();
	expect_same_as_wire(cs, wire());
	EXPECT_EQ(events(cs), (std::vector<std::string>{
				      "frame len=3 cmd=0x20 Ping sum=ok",
				      "ack cmd=0x20",
				      "frame len=3 cmd=0x5A GetADC sum=ok",
				      "ack cmd=0x5A",
				      "reply-start len=15",
				      "reply len=15 cmd=0x5A sum=ok raw=2247,2458,2048,3593,2950,2027",
				      "host-ack cmd=0x5A",
				      "frame len=3 cmd=0x5C GetUptime sum=ok",
				      "ack cmd=0x5C",
				      "reply-start len=11",
				      events(cs)[10], // the uptime, whatever it is by now
				      "host-ack cmd=0x5C",
				      "frame len=3 cmd=0x23 GetStatus sum=ok",
				      "ack cmd=0x23",
				      "reply-start len=4",
				      "reply len=4 cmd=0x23 sum=ok status=0x00",
				      "host-ack cmd=0x23",
			      }));
	EXPECT_TRUE(events(cs)[10].starts_with("reply len=11 cmd=0x5C sum=ok uptime_ms="));
	const auto s = board_->status();
	EXPECT_EQ(s.bus.polls, 2u);
	EXPECT_EQ(s.bus.polls_complete, 2u);
	EXPECT_EQ(s.bus.resyncs, 0u);
}

TEST_F(Trace, LoadAndFirstPollNameTheRtcAndIdentificationReads)
{
	boot();
	trace();
	ASSERT_EQ(load(), 0);
	run_bursts(1);
	const auto ev = events(cycles());
	for (const char *want : {"frame len=6 cmd=0x56 GetI2C dev=0x6F(MCP7940) reg=0x00(RTCSEC) count=7 sum=ok",
				 "frame len=7 cmd=0x58 GetAddress addr=0x400FE000 sum=ok",
				 "reply len=7 cmd=0x58 sum=ok value=0x18050102",
				 "reply len=11 cmd=0x51 sum=ok hw=2 sw=280"})
		EXPECT_NE(std::find(ev.begin(), ev.end(), want), ev.end()) << want;
	EXPECT_EQ(board_->status().bus.polls_complete, 1u);
}

// A reply with a bad checksum is traced as such; the driver gives it no host ACK
// and drains the link, which the trace shows as a resynchronisation.
TEST_F(Trace, ReplyWithBadChecksumThenResync)
{
	start();
	run_bursts(1);
	arm({vsim::FrameFaultKind::BadChecksum, 0x5A, 0});
	trace();
	clear_wire();
	run_bursts(1);
	board_->set_bus_sink({});
	const auto cs = cycles();
	expect_same_as_wire(cs, wire());
	const auto ev = events(cs);
	auto bad = std::find_if(ev.begin(), ev.end(), [](const std::string &e) { return e.starts_with("reply len=15"); });
	ASSERT_NE(bad, ev.end());
	EXPECT_TRUE(bad->find("sum=bad(") != std::string::npos) << *bad;
	ASSERT_NE(bad + 1, ev.end());
	EXPECT_EQ(bad[1], "no-host-ack ; resync-start");
	const auto s = board_->status();
	EXPECT_EQ(s.bus.bad_checksum, 1u);
	EXPECT_EQ(s.bus.resyncs, 1u);
	EXPECT_EQ(s.bus.polls, 2u);
	EXPECT_EQ(s.bus.polls_complete, 1u);
}

// A firmware upload, traced as the recorder sees it: the application hands over
// to the boot loader, which is given the download, the blocks and the status
// queries by name, and the restarted application answers again.
TEST_F(Trace, FirmwareUploadThroughTheBootLoader)
{
	start();
	run(100); // the first poll
	const auto img = make_fw_image({.length = 1029});
	trace();
	clear_wire();
	for (std::size_t off = 0; off < img.size(); off += 4096) {
		const std::size_t n = std::min<std::size_t>(4096, img.size() - off);
		ASSERT_EQ(write_at("/vumo/tiva/firmware/image", static_cast<std::int64_t>(off), img.data() + off, n),
			  static_cast<long>(n));
	}
	const std::size_t done = log_count("_FwUploadWorkProc: jiffies: ");
	for (int i = 0; i < 20000 && log_count("_FwUploadWorkProc: jiffies: ") == done; ++i)
		run(1);
	board_->set_bus_sink({});
	const auto cs = cycles();
	expect_same_as_wire(cs, wire());

	std::vector<std::string> frames, statuses;
	std::vector<std::string> modes; // of the frames
	bool in_upload = false;
	for (const auto &c : cs) {
		if (c.meaning.find("StartBootloader") != std::string::npos)
			in_upload = true;
		if (!in_upload)
			continue;
		if (c.meaning.starts_with("frame ")) {
			frames.push_back(c.meaning);
			modes.push_back(c.mode == vsim::ControllerMode::Application ? "app" : "boot");
		}
		if (c.meaning.starts_with("reply "))
			statuses.push_back(c.meaning);
		if (c.meaning == "host-ack cmd=0x23" && !frames.empty() && frames.back().find("GetStatus") != std::string::npos)
			break; // the restarted application's status
	}
	const std::string status = "frame len=3 cmd=0x23 GET_STATUS sum=ok";
	std::vector<std::string> want = {"frame len=3 cmd=0x53 StartBootloader sum=ok", status,
					 "frame len=3 cmd=0x20 PING sum=ok", status,
					 "frame len=11 cmd=0x21 DOWNLOAD addr=0x00000000 size=1029 sum=ok", status};
	for (int i = 0; i < 13; ++i) {
		want.push_back("frame len=79 cmd=0x24 SEND_DATA bytes=76 sum=ok");
		want.push_back(status);
	}
	want.push_back("frame len=44 cmd=0x24 SEND_DATA bytes=41 sum=ok");
	want.push_back(status);
	want.push_back("frame len=3 cmd=0x25 RESET sum=ok");
	want.push_back("frame len=3 cmd=0x23 GetStatus sum=ok");
	EXPECT_EQ(frames, want);
	std::vector<std::string> want_modes(want.size(), "boot");
	want_modes.front() = want_modes.back() = "app";
	EXPECT_EQ(modes, want_modes);
	std::vector<std::string> want_statuses(17, "reply len=3 cmd=0x23 sum=ok status=0x40(SUCCESS)");
	want_statuses.push_back("reply len=4 cmd=0x23 sum=ok status=0x00");
	EXPECT_EQ(statuses, want_statuses);
	const auto s = board_->status();
	EXPECT_EQ(s.mode, vsim::ControllerMode::Application);
	EXPECT_EQ(s.bus.resyncs, 0u);
	EXPECT_EQ(s.bus.naks, 0u);
}

// A query that is never answered: the driver's wait (2 s for the ACK, 1 s for
// the reply) runs out and it drains the link at once; the trace tells the drain
// from the wait.
struct Unanswered {
	vsim::FrameFaultKind fault;
	const char *after;	 // the event that starts the wait
	const char *timeout;	 // the one that ends it
	std::size_t polls;	 // the wait's reads
	std::uint64_t vsim::BusCounters::*counter;
};

void PrintTo(const Unanswered &u, std::ostream *os)
{
	*os << u.timeout;
}

class TraceUnanswered : public Trace, public ::testing::WithParamInterface<Unanswered> {};

TEST_P(TraceUnanswered, WaitTimesOutIntoAResync)
{
	const Unanswered &u = GetParam();
	start();
	run_bursts(1);
	arm({u.fault, 0x5A, 0});
	trace();
	clear_wire();
	run_bursts(1, 10000);
	board_->set_bus_sink({});
	const auto cs = cycles();
	expect_same_as_wire(cs, wire());
	const auto from = std::find_if(cs.begin(), cs.end(), [&](const vsim::BusCycle &c) { return c.meaning == u.after; });
	ASSERT_NE(from, cs.end());
	const auto to = std::find_if(from, cs.end(), [](const vsim::BusCycle &c) { return c.meaning.starts_with("timeout"); });
	ASSERT_NE(to, cs.end());
	EXPECT_EQ(to->meaning, std::string(u.timeout) + " ; resync-start");
	// Between them only the wait's reads, a tick apart (the deadline's tick may hold one more).
	const auto polls = static_cast<std::size_t>(to - from - 1);
	EXPECT_GE(polls, u.polls - 1);
	EXPECT_LE(polls, u.polls + 1);
	for (auto c = from + 1; c != to; ++c)
		EXPECT_TRUE(c->meaning == "wait-ack" || c->meaning == "wait-reply") << c->meaning;
	const auto s = board_->status();
	EXPECT_EQ(s.bus.*u.counter, 1u);
	EXPECT_EQ(s.bus.resyncs, 1u);
	EXPECT_EQ(s.bus.polls_complete, 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, TraceUnanswered,
			 ::testing::Values(Unanswered{vsim::FrameFaultKind::NoAck, "frame len=3 cmd=0x5A GetADC sum=ok",
						      "timeout wait=ack", 2000, &vsim::BusCounters::ack_timeouts},
					   Unanswered{vsim::FrameFaultKind::NoReply, "ack cmd=0x5A", "timeout wait=reply",
						      1000, &vsim::BusCounters::reply_timeouts}),
			 [](const auto &info) { return std::string(info.param.fault == vsim::FrameFaultKind::NoAck ? "no_ack" : "no_reply"); });

} // namespace
} // namespace vumotest
