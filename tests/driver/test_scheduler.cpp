// Pacing by the one timer, in exact ticks: a poll every third expiry counted from
// the end of the previous item, backlight updates at the next expiry, the
// hand-over of the re-arm to the item.
#include <cerrno>
#include "fixture.hpp"
#include "vk/faults.hpp"

namespace vumotest {
namespace {

class Scheduler : public Driver {};

bool is_poll(const Burst &b)
{
	return !b.frames.empty() && b.frames.front().cmd == 0x20;
}

bool is_backlight(const Burst &b)
{
	return b.frames.size() == 1 && b.frames.front().cmd == 0x5B;
}

TEST_F(Scheduler, PollsFollowThreePeriodsAfterThePreviousEnds)
{
	boot();
	std::uint64_t t0 = tick();
	ASSERT_EQ(load(), 0);
	auto b = run_bursts(5, 20000);
	ASSERT_EQ(b.size(), 5u);
	EXPECT_EQ(b[0].begin_tick, t0);
	for (std::size_t i = 0; i < b.size(); ++i) {
		SCOPED_TRACE(i);
		EXPECT_TRUE(is_poll(b[i]));
		if (i) {
			EXPECT_EQ(b[i].begin_tick, b[i - 1].end_tick + 3 * kPeriod);
		}
	}
}

// A backlight write made d ticks after a poll ended is served at the next expiry;
// the poll follows one period after the update ends.
struct BacklightTiming {
	const char *name;
	std::uint64_t delay;	   // write this many ticks after the first poll ended
	std::uint64_t expiry;	   // expected update: this many ticks after the poll ended
};

class BacklightPacing : public Scheduler, public ::testing::WithParamInterface<BacklightTiming> {};

TEST_P(BacklightPacing, UpdateAtNextExpiryThenPollOnePeriodLater)
{
	const auto &c = GetParam();
	start();
	auto first = run_bursts(1);
	ASSERT_EQ(first.size(), 1u);
	std::uint64_t end = first[0].end_tick;
	ASSERT_LE(tick(), end + c.delay);
	run(end + c.delay - tick());
	ASSERT_EQ(write_text("/vumo/tiva/backlight/period", "20000"), 5);
	auto b = run_bursts(3, 20000);
	ASSERT_EQ(b.size(), 3u);
	ASSERT_TRUE(is_backlight(b[1]));
	EXPECT_EQ(b[1].begin_tick, end + c.expiry);
	ASSERT_TRUE(is_poll(b[2]));
	EXPECT_EQ(b[2].begin_tick, b[1].end_tick + kPeriod);
}

INSTANTIATE_TEST_SUITE_P(Delays, BacklightPacing,
			 ::testing::Values(BacklightTiming{"first_period", 150, 1000},
					   BacklightTiming{"second_period", 1500, 2000},
					   // At the expiry that would poll, the update goes first.
					   BacklightTiming{"third_period", 2500, 3000}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(Scheduler, WritesBeforeOneExpiryMakeOneUpdateWithBothValues)
{
	start();
	auto first = run_bursts(1);
	ASSERT_EQ(first.size(), 1u);
	ASSERT_EQ(write_text("/vumo/tiva/backlight/period", "20000"), 5);
	ASSERT_EQ(write_text("/vumo/tiva/backlight/dutycycle", "33"), 2);
	auto b = run_bursts(3, 20000);
	ASSERT_EQ(b.size(), 3u);
	ASSERT_TRUE(is_backlight(b[1]));
	// period 20000, on-time 20000 * 33 / 100 = 6600, both big-endian
	EXPECT_EQ(b[1].frames[0].data, (std::vector<std::uint8_t>{0x00, 0x00, 0x4E, 0x20, 0x00, 0x00, 0x19, 0xC8}));
	EXPECT_TRUE(is_poll(b[2]));
	EXPECT_EQ(log_count("_BacklightWorkProc: Set backlight period to 20000, duty cycle to 33 %\n"), 1u);
	vsim::Backlight bl;
	with_board([&](vsim::Board &bd) { bl = bd.controller().backlight(); });
	EXPECT_EQ(bl.period, 20000u);
	EXPECT_EQ(bl.on_time, 6600u);
}

// The first poll is queued at load while the timer is already armed: expiries
// during a long first poll are counted, so the next poll comes sooner after it.
TEST_F(Scheduler, ExpiriesDuringALongFirstPollAreCounted)
{
	boot();
	arm({vsim::FrameFaultKind::NoAck, std::nullopt, 0}); // the first ping waits out its ACK deadline
	std::uint64_t t0 = tick();
	ASSERT_EQ(load(), 0);
	auto b = run_bursts(3, 20000);
	ASSERT_EQ(b.size(), 3u);
	ASSERT_GT(b[0].end_tick, t0 + 2 * kPeriod);
	ASSERT_LT(b[0].end_tick, t0 + 3 * kPeriod);
	EXPECT_EQ(b[1].begin_tick, b[0].end_tick + kPeriod);
	EXPECT_EQ(b[2].begin_tick, b[1].end_tick + 3 * kPeriod);
}

// Without the device node every item fails at once, so the log shows the pace.
TEST_F(Scheduler, MissingDeviceKeepsThePaceAndTheBacklightIsNotRetried)
{
	boot();
	remove_node();
	std::uint64_t t0 = tick();
	ASSERT_EQ(load(), 0);
	run(3500);
	ASSERT_EQ(write_text("/vumo/tiva/backlight/dutycycle", "10"), 2);
	run(10000);
	std::vector<std::pair<std::uint64_t, std::string>> seen;
	for (const auto &r : vk::log::records())
		if (r.text.find("kf_open_locked failed") != std::string::npos)
			seen.emplace_back(r.time_ns / kNsPerTick - t0, r.text);
	const std::vector<std::pair<std::uint64_t, std::string>> want = {
		{0, "_SysFsWorkProc: kf_open_locked failed\n"},
		{3000, "_SysFsWorkProc: kf_open_locked failed\n"},
		{4000, "_BacklightWorkProc: kf_open_locked failed\n"},
		{5000, "_SysFsWorkProc: kf_open_locked failed\n"},
		{8000, "_SysFsWorkProc: kf_open_locked failed\n"},
		{11000, "_SysFsWorkProc: kf_open_locked failed\n"},
	};
	EXPECT_EQ(seen, want);
}


// A write that comes while the update is already under way is carried by a second
// update at the first expiry after the first one ends.
TEST_F(Scheduler, WriteDuringAnUpdateMakesASecondUpdate)
{
	start();
	auto first = run_bursts(1);
	ASSERT_EQ(first.size(), 1u);
	std::uint64_t end = first[0].end_tick;
	arm({vsim::FrameFaultKind::NoAck, 0x5B, 0}); // the update waits 2000 ticks for its ACK
	ASSERT_EQ(write_text("/vumo/tiva/backlight/period", "20000"), 5);
	run(end + kPeriod + 500 - tick());
	ASSERT_EQ(write_text("/vumo/tiva/backlight/dutycycle", "33"), 2);
	with_board([](vsim::Board &b) { b.faults().frame.clear(); });
	auto b = run_bursts(4, 20000);
	ASSERT_EQ(b.size(), 4u);
	ASSERT_TRUE(is_backlight(b[1]));
	EXPECT_EQ(b[1].begin_tick, end + kPeriod);
	EXPECT_EQ(b[1].frames[0].data, (std::vector<std::uint8_t>{0x00, 0x00, 0x4E, 0x20, 0x00, 0x00, 0x4E, 0x20}));
	ASSERT_TRUE(is_backlight(b[2]));
	EXPECT_EQ(b[2].begin_tick, b[1].end_tick + kPeriod);
	EXPECT_EQ(b[2].frames[0].data, (std::vector<std::uint8_t>{0x00, 0x00, 0x4E, 0x20, 0x00, 0x00, 0x19, 0xC8}));
	EXPECT_EQ(log_count("_BacklightWorkProc: TivaCmdSetBacklight failed: -62!\n"), 1u);
	ASSERT_TRUE(is_poll(b[3]));
	EXPECT_EQ(b[3].begin_tick, b[2].end_tick + kPeriod);
}

// An item the queue refuses although it is not pending: the expiry is counted as
// if it had been queued, and the timer goes on instead of stopping for good.
struct RefusedCase {
	const char *name;
	bool backlight;		 // refuse the backlight item instead of the poll
	std::uint64_t next_poll; // after the poll that ended, in ticks
};

class RefusedQueueing : public Scheduler, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedQueueing, TimerKeepsRunning)
{
	const auto &c = GetParam();
	start();
	auto first = run_bursts(1);
	ASSERT_EQ(first.size(), 1u);
	std::uint64_t end = first[0].end_tick;
	vk::faults::fail_nth("queue_work", 1, -ENOMEM);
	if (c.backlight) {
		ASSERT_EQ(write_text("/vumo/tiva/backlight/dutycycle", "1"), 1);
	}
	auto b = run_bursts(3, 20000);
	vk::faults::clear();
	ASSERT_EQ(b.size(), 3u);
	EXPECT_EQ(log_count("_WorkScheduler: queue_work failed\n"), 1u);
	// The refused backlight update is lost with its mark.
	EXPECT_TRUE(is_poll(b[1]));
	EXPECT_EQ(b[1].begin_tick, end + c.next_poll);
	EXPECT_EQ(b[2].begin_tick, b[1].end_tick + 3 * kPeriod);
}

INSTANTIATE_TEST_SUITE_P(Items, RefusedQueueing,
			 ::testing::Values(RefusedCase{"poll", false, 6 * kPeriod},
					   RefusedCase{"backlight", true, 2 * kPeriod}),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vumotest
