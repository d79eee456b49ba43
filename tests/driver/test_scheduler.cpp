// Pacing by the one timer, in exact ticks: a poll every third expiry counted from
// the end of the previous item, backlight updates at the next expiry unless a
// poll is overdue (six expiries since the last), the hand-over of the re-arm to
// the item; each transition of one expiry in a table.
#include <cerrno>
#include <ostream>
#include <tuple>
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
	ASSERT_EQ(load(), 0);
	std::uint64_t t0 = tick();
	auto b = run_bursts(5, 20000);
	ASSERT_EQ(b.size(), 5u);
	EXPECT_EQ(b[0].begin_tick, t0);
	for (std::size_t i = 0; i < b.size(); ++i) {
		SCOPED_TRACE(i);
		EXPECT_TRUE(is_poll(b[i]));
		if (i) {
			EXPECT_TRUE(periods_after(b[i].begin_tick, b[i - 1].end_tick, 3));
		}
	}
}

// One expiry of the scheduler per row: the state before it, what it queues, who
// re-arms the timer and the count towards the next poll afterwards. Between
// expiries the state is always "polling" with nPass 0, 1 or 2: 0 once a poll has
// ended, 2 once a backlight update has ended, one more per expiry that queued
// nothing; and the expiries since the last poll, which make a poll overdue at the
// sixth: it then goes first and a changed backlight waits for the next expiry.
//
// Left out here: the upload row (a validated firmware image waiting) and the two
// rows with polling stopped (entered only by a failed upload), which
// test_firmware.cpp drives through real uploads; the row with the timer
// out of service, reached only inside unload between clearing the flag and
// deleting the timer (UnloadDuringWork checks that nothing runs afterwards).
enum class Item { None, Poll, Backlight };
enum class Rearm { Scheduler, ItemEnd };

struct Transition {
	const char *name;
	Item last;	   // the item whose end starts the count (nPass 0 after a poll, 2 after a backlight update)
	int npass;	   // nPass before the expiry
	bool backlight;	   // a backlight attribute was written before the expiry
	Item queued;	   // what the expiry queues
	Rearm rearm;	   // who re-arms the timer for one period
	int npass_after;   // nPass after the expiry
	int chain = 1;	   // backlight updates in a row since the last poll, when last is one
	bool pending_after = false; // the backlight change is still to be served
	bool overdue_next = false;  // the next expiry is the sixth since the last poll
};

const Transition kTransitions[] = {
	{"backlight_at_npass0", Item::Poll, 0, true, Item::Backlight, Rearm::ItemEnd, 2},
	{"backlight_at_npass1", Item::Poll, 1, true, Item::Backlight, Rearm::ItemEnd, 2},
	// At the expiry that would poll, the update goes first.
	{"backlight_before_due_poll", Item::Poll, 2, true, Item::Backlight, Rearm::ItemEnd, 2},
	{"backlight_after_backlight", Item::Backlight, 2, true, Item::Backlight, Rearm::ItemEnd, 2},
	{"poll_at_third_expiry", Item::Poll, 2, false, Item::Poll, Rearm::ItemEnd, 0},
	{"poll_after_backlight", Item::Backlight, 2, false, Item::Poll, Rearm::ItemEnd, 0},
	{"count_from_npass0", Item::Poll, 0, false, Item::None, Rearm::Scheduler, 1},
	{"count_from_npass1", Item::Poll, 1, false, Item::None, Rearm::Scheduler, 2},
	// A backlight that changes before every expiry: five updates in a row, then the
	// overdue poll, then the update it held back.
	{"backlight_fifth_since_poll", Item::Backlight, 2, true, Item::Backlight, Rearm::ItemEnd, 2, 4, false, true},
	{"overdue_poll_before_backlight", Item::Backlight, 2, true, Item::Poll, Rearm::ItemEnd, 0, 5, true, false},
};

void PrintTo(const Transition &t, std::ostream *os)
{
	*os << t.name;
}

// What follows the expiry shows the state it left: with nothing else to do, the
// next poll comes at the expiry that brings nPass to 3; a backlight write right
// after the re-arm is served at the next expiry, one period later.
enum class Probe { NextPoll, NextExpiry };

void PrintTo(Probe p, std::ostream *os)
{
	*os << (p == Probe::NextPoll ? "next poll" : "next expiry");
}

class OneExpiry : public Scheduler, public ::testing::WithParamInterface<std::tuple<Transition, Probe>> {
protected:
	void run_to(std::uint64_t t)
	{
		ASSERT_LE(tick(), t);
		run(t - tick());
	}
	void write_backlight_at(std::uint64_t t)
	{
		ASSERT_NO_FATAL_FAILURE(run_to(t));
		ASSERT_EQ(write_text("/vumo/tiva/backlight/period", "20000"), 5);
	}
	static bool is(Item item, const Burst &b) { return item == Item::Poll ? is_poll(b) : is_backlight(b); }
};

TEST_P(OneExpiry, QueuesRearmsAndCounts)
{
	const auto &[c, probe] = GetParam();
	// Writes come this long after the expiry or the end of the item before them.
	constexpr std::uint64_t kLate = 200;
	start();
	auto first = run_bursts(1);
	ASSERT_EQ(first.size(), 1u);
	std::uint64_t base = first[0].end_tick; // the poll's re-arm: nPass 0
	int npass = 0;
	if (c.last == Item::Backlight) {
		for (int k = 0; k < c.chain; ++k) {
			ASSERT_NO_FATAL_FAILURE(write_backlight_at(base + kLate));
			clear_wire();
			auto b = run_bursts(1, 3 * kPeriod);
			ASSERT_EQ(b.size(), 1u);
			ASSERT_TRUE(is_backlight(b[0]));
			ASSERT_TRUE(periods_after(b[0].begin_tick, base, 1));
			base = b[0].end_tick;
		}
		npass = 2;
	}
	ASSERT_GE(c.npass, npass);
	// Each expiry that queued nothing added one and re-armed one period later.
	std::uint64_t expiries = static_cast<std::uint64_t>(c.npass - npass + 1);
	std::uint64_t expiry = base + expiries * kPeriod; // nominal: each expiry may come a slack late
	if (c.backlight) {
		ASSERT_NO_FATAL_FAILURE(write_backlight_at(expiry - kPeriod + kLate));
	}
	ASSERT_NO_FATAL_FAILURE(run_to(expiry - 1));
	clear_wire();
	vk::faults::clear(); // counts the calls of queue_work from here

	std::uint64_t item_end = 0;
	if (c.queued == Item::None) {
		ASSERT_NO_FATAL_FAILURE(run_to(expiry + kLate));
		EXPECT_EQ(vk::faults::calls("queue_work"), 0u);
		EXPECT_TRUE(wire().empty());
	} else {
		auto b = run_bursts(1, kPeriod / 2);
		ASSERT_EQ(b.size(), 1u);
		EXPECT_TRUE(is(c.queued, b[0]));
		EXPECT_TRUE(late_by_slack(b[0].begin_tick, expiry, expiries));
		EXPECT_EQ(vk::faults::calls("queue_work"), 1u);
		item_end = b[0].end_tick;
		expiry = b[0].begin_tick;
		expiries = 0;
	}
	// The next expiry is one period after this.
	std::uint64_t rearmed = c.rearm == Rearm::ItemEnd ? item_end : expiry;
	std::uint64_t unseen = c.rearm == Rearm::ItemEnd ? 0 : expiries; // expiries since a known tick
	clear_wire();

	if (probe == Probe::NextPoll && c.pending_after) {
		// The held-back update first, then the poll as after any update.
		auto b = run_bursts(2, 4 * kPeriod);
		ASSERT_EQ(b.size(), 2u);
		EXPECT_TRUE(is_backlight(b[0]));
		EXPECT_TRUE(late_by_slack(b[0].begin_tick, rearmed + kPeriod, unseen + 1));
		EXPECT_TRUE(is_poll(b[1]));
		EXPECT_TRUE(periods_after(b[1].begin_tick, b[0].end_tick, 1));
	} else if (probe == Probe::NextPoll) {
		auto b = run_bursts(1, 4 * kPeriod);
		ASSERT_EQ(b.size(), 1u);
		EXPECT_TRUE(is_poll(b[0]));
		const auto n = static_cast<std::uint64_t>(3 - c.npass_after);
		EXPECT_TRUE(late_by_slack(b[0].begin_tick, rearmed + n * kPeriod, unseen + n));
	} else if (c.overdue_next) {
		// The overdue poll goes before the update written meanwhile.
		ASSERT_NO_FATAL_FAILURE(write_backlight_at(rearmed + kLate));
		auto b = run_bursts(2, 3 * kPeriod);
		ASSERT_EQ(b.size(), 2u);
		EXPECT_TRUE(is_poll(b[0]));
		EXPECT_TRUE(late_by_slack(b[0].begin_tick, rearmed + kPeriod, unseen + 1));
		EXPECT_TRUE(is_backlight(b[1]));
		EXPECT_TRUE(periods_after(b[1].begin_tick, b[0].end_tick, 1));
	} else {
		ASSERT_NO_FATAL_FAILURE(write_backlight_at(rearmed + kLate));
		auto b = run_bursts(1, 2 * kPeriod);
		ASSERT_EQ(b.size(), 1u);
		EXPECT_TRUE(is_backlight(b[0]));
		EXPECT_TRUE(late_by_slack(b[0].begin_tick, rearmed + kPeriod, unseen + 1));
	}
}

INSTANTIATE_TEST_SUITE_P(Rows, OneExpiry,
			 ::testing::Combine(::testing::ValuesIn(kTransitions),
					    ::testing::Values(Probe::NextPoll, Probe::NextExpiry)),
			 [](const auto &info) {
				 return std::string(std::get<0>(info.param).name) +
					(std::get<1>(info.param) == Probe::NextPoll ? "_next_poll" : "_next_expiry");
			 });

// A slider that changes the backlight every half period for a minute: polls still
// come, at most two poll periods apart (six expiries plus the items' own time),
// and every update is still served within a period or two.
TEST_F(Scheduler, BacklightStormStillPollsEveryTwoPollPeriods)
{
	start();
	auto first = run_bursts(1);
	ASSERT_EQ(first.size(), 1u);
	clear_wire();
	std::uint64_t begin = tick();
	for (int i = 0; i < 120; ++i) {
		std::string duty = std::to_string(i % 2 ? 30 : 70);
		ASSERT_EQ(write_text("/vumo/tiva/backlight/dutycycle", duty), static_cast<long>(duty.size()));
		run(kPeriod / 2);
	}
	auto b = bursts(wire());
	std::vector<std::uint64_t> polls;
	std::size_t updates = 0;
	for (const auto &x : b) {
		if (is_poll(x))
			polls.push_back(x.begin_tick);
		updates += is_backlight(x);
	}
	ASSERT_GE(polls.size(), 9u);
	EXPECT_LE(polls.front() - begin, 6 * kPeriod + 200);
	for (std::size_t i = 1; i < polls.size(); ++i)
		EXPECT_LE(polls[i] - polls[i - 1], 6 * kPeriod + 200) << i;
	// Five updates for every overdue poll.
	EXPECT_GE(updates, 45u);
}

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
	// The first ping (after the RTC detection) waits out its ACK deadline.
	on_tree_done = [](vsim::Board &b) { b.faults().frame.push_back({vsim::FrameFaultKind::NoAck, std::nullopt, 0}); };
	ASSERT_EQ(load(), 0);
	std::uint64_t t0 = tick();
	auto b = run_bursts(3, 20000);
	ASSERT_EQ(b.size(), 3u);
	ASSERT_GT(b[0].end_tick, t0 + 2 * kPeriod);
	ASSERT_LT(b[0].end_tick, t0 + 3 * kPeriod);
	EXPECT_TRUE(periods_after(b[1].begin_tick, b[0].end_tick, 1));
	EXPECT_TRUE(periods_after(b[2].begin_tick, b[1].end_tick, 3));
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
		{0, "krtc_init: kf_open_locked failed\n"},
		{0, "_SysFsWorkProc: kf_open_locked failed\n"},
		{3000, "_SysFsWorkProc: kf_open_locked failed\n"},
		{4000, "_BacklightWorkProc: kf_open_locked failed\n"},
		{5000, "_SysFsWorkProc: kf_open_locked failed\n"},
		{8000, "_SysFsWorkProc: kf_open_locked failed\n"},
		{11000, "_SysFsWorkProc: kf_open_locked failed\n"},
	};
	ASSERT_EQ(seen.size(), want.size());
	for (std::size_t i = 0; i < want.size(); ++i) {
		EXPECT_EQ(seen[i].second, want[i].second);
		EXPECT_TRUE(late_by_slack(seen[i].first, want[i].first, want[i].first / kPeriod)) << want[i].second;
	}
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
	EXPECT_TRUE(periods_after(b[1].begin_tick, end, 1));
	EXPECT_EQ(b[1].frames[0].data, (std::vector<std::uint8_t>{0x00, 0x00, 0x4E, 0x20, 0x00, 0x00, 0x4E, 0x20}));
	ASSERT_TRUE(is_backlight(b[2]));
	EXPECT_TRUE(periods_after(b[2].begin_tick, b[1].end_tick, 1));
	EXPECT_EQ(b[2].frames[0].data, (std::vector<std::uint8_t>{0x00, 0x00, 0x4E, 0x20, 0x00, 0x00, 0x19, 0xC8}));
	EXPECT_EQ(log_count("_BacklightWorkProc: TivaCmdSetBacklight failed: -62!\n"), 1u);
	ASSERT_TRUE(is_poll(b[3]));
	EXPECT_TRUE(periods_after(b[3].begin_tick, b[2].end_tick, 1));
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
	EXPECT_TRUE(periods_after(b[1].begin_tick, end, c.next_poll / kPeriod));
	EXPECT_TRUE(periods_after(b[2].begin_tick, b[1].end_tick, 3));
}

INSTANTIATE_TEST_SUITE_P(Items, RefusedQueueing,
			 ::testing::Values(RefusedCase{"poll", false, 6 * kPeriod},
					   RefusedCase{"backlight", true, 2 * kPeriod}),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vumotest
