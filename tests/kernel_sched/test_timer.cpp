// Timers in exact ticks: when they fire, in which order, what mod/del report.
#include "fixture.hpp"

namespace vktest {
namespace {

struct Fired {
	std::vector<std::pair<unsigned long, std::uint64_t>> log; // (data, tick)
};
Fired *fired = nullptr;

void record(unsigned long data) { fired->log.emplace_back(data, vk::ticks_since_boot()); }

class TimerTest : public KernelTest {
protected:
	Fired f;
	void SetUp() override { fired = &f; }
	void TearDown() override { fired = nullptr; }
};

struct ArmCase {
	const char *name;
	long offset; // expires = jiffies + offset
	std::uint64_t fires_at;
};
void PrintTo(const ArmCase &c, std::ostream *os) { *os << c.name; }

class TimerArm : public TimerTest, public testing::WithParamInterface<ArmCase> {};

TEST_P(TimerArm, FiresAtTheTickItWasArmedFor)
{
	timer_list t{};
	in_kernel([&] {
		setup_timer(&t, record, 7);
		mod_timer(&t, jiffies + GetParam().offset);
	});
	vk::run_ticks(5000);
	ASSERT_EQ(f.log.size(), 1u);
	EXPECT_EQ(f.log[0].second, GetParam().fires_at);
	EXPECT_EQ(f.log[0].first, 7u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, TimerArm,
			 // From 256 ticks on, mod_timer's slack may move the expiry up to delay / 256
			 // later, to the tick in that window with the most low bits clear (jiffies
			 // start at 0xfffb6c20).
			 testing::Values(ArmCase{"one_tick", 1, 1}, ArmCase{"now_fires_next_tick", 0, 1},
					 ArmCase{"past_fires_next_tick", -50, 1}, ArmCase{"below_slack", 255, 255},
					 ArmCase{"slack_of_one", 256, 257}, ArmCase{"a_second_two_late", 1000, 1002},
					 ArmCase{"far_fifteen_late", 4321, 4336}),
			 [](const auto &i) { return std::string(i.param.name); });

TEST_F(TimerTest, EqualExpiriesFireInArmingOrderAndEarlierFirst)
{
	timer_list a{}, b{}, c{};
	in_kernel([&] {
		setup_timer(&a, record, 1);
		setup_timer(&b, record, 2);
		setup_timer(&c, record, 3);
		unsigned long j = jiffies;
		mod_timer(&b, j + 20);
		mod_timer(&a, j + 20);
		mod_timer(&c, j + 10);
	});
	vk::run_ticks(100);
	std::vector<std::pair<unsigned long, std::uint64_t>> want{{3, 10}, {2, 20}, {1, 20}};
	EXPECT_EQ(f.log, want);
}

// Timers taken out of, and moved within, the middle of the expiry order leave
// the others' order as it was.
TEST_F(TimerTest, DeletedAndMovedTimersLeaveTheOthersInOrder)
{
	timer_list a{}, b{}, c{}, d{};
	in_kernel([&] {
		setup_timer(&a, record, 1);
		setup_timer(&b, record, 2);
		setup_timer(&c, record, 3);
		setup_timer(&d, record, 4);
		unsigned long j = jiffies;
		mod_timer(&a, j + 30);
		mod_timer(&b, j + 10);
		mod_timer(&c, j + 20);
		mod_timer(&d, j + 20);
		EXPECT_EQ(del_timer(&c), 1);
		EXPECT_EQ(mod_timer(&a, j + 5), 1);
		EXPECT_EQ(mod_timer(&b, j + 25), 1);
	});
	vk::run_ticks(100);
	std::vector<std::pair<unsigned long, std::uint64_t>> want{{1, 5}, {4, 20}, {2, 25}};
	EXPECT_EQ(f.log, want);
}

TEST_F(TimerTest, ModAndDelReportWhetherTheTimerWasPending)
{
	timer_list t{};
	in_kernel([&] {
		setup_timer(&t, record, 0);
		EXPECT_FALSE(timer_pending(&t));
		EXPECT_EQ(mod_timer(&t, jiffies + 10), 0);
		EXPECT_TRUE(timer_pending(&t));
		EXPECT_EQ(mod_timer(&t, jiffies + 30), 1); // moved, not added twice
		EXPECT_EQ(del_timer(&t), 1);
		EXPECT_EQ(del_timer(&t), 0);
		EXPECT_EQ(del_timer_sync(&t), 0);
		add_timer(&t); // expires still jiffies + 30
	});
	vk::run_ticks(100);
	ASSERT_EQ(f.log.size(), 1u);
	EXPECT_EQ(f.log[0].second, 30u);
	in_kernel([&] { EXPECT_FALSE(timer_pending(&t)); });
}

// A periodic timer re-armed from its own callback keeps its period plus the slack
// of each arming.
int periods_left = 0;
timer_list periodic{};
void rearm(unsigned long)
{
	record(0);
	if (--periods_left > 0)
		mod_timer(&periodic, jiffies + 1000);
}

TEST_F(TimerTest, RearmedFromItsCallbackKeepsItsPeriodPlusSlack)
{
	periods_left = 4;
	in_kernel([&] {
		setup_timer(&periodic, rearm, 0);
		mod_timer(&periodic, jiffies + 1000);
	});
	vk::run_ticks(10000);
	std::vector<std::uint64_t> at;
	for (auto &e : f.log)
		at.push_back(e.second);
	EXPECT_EQ(at, (std::vector<std::uint64_t>{1002, 2004, 3006, 4008}));
}

TEST_F(TimerTest, JiffiesWrapFiveMinutesAfterBootAndTimersCrossTheWrap)
{
	timer_list t{};
	unsigned long armed_at = 0, deadline = 0;
	in_kernel([&] {
		EXPECT_EQ(jiffies, 0xfffb6c20UL); // 300000 ticks before the wrap
	});
	vk::run_ticks(299990);
	in_kernel([&] {
		armed_at = jiffies;
		EXPECT_EQ(armed_at, 0xfffffff6UL);
		deadline = jiffies + 20; // beyond 32 bits in host arithmetic
		setup_timer(&t, record, 0);
		mod_timer(&t, deadline);
		EXPECT_EQ(t.expires, 10UL); // stored as the target's 32-bit value
	});
	vk::run_ticks(15);
	in_kernel([&] {
		EXPECT_EQ(jiffies, 5UL);
		EXPECT_TRUE(time_after(jiffies, armed_at));
		EXPECT_TRUE(time_before(jiffies, t.expires));
		EXPECT_TRUE(timer_pending(&t));
	});
	vk::run_ticks(10);
	ASSERT_EQ(f.log.size(), 1u);
	EXPECT_EQ(f.log[0].second, 300010u);
}

} // namespace
} // namespace vktest

namespace vktest {
namespace {

// Boards that want exact expiries can switch the slack off.
TEST(TimerSlackOff, ATimerFiresOnTheTickItWasArmedFor)
{
	vk::BootOptions o;
	o.timer_slack = false;
	vk::Kernel kernel(o);
	vk::Process proc("tester", 100);
	Fired f;
	fired = &f;
	timer_list t{};
	{
		vk::detail::ProcessEntry e(proc);
		setup_timer(&t, record, 0);
		mod_timer(&t, jiffies + 1000);
	}
	vk::run_ticks(2000);
	fired = nullptr;
	ASSERT_EQ(f.log.size(), 1u);
	EXPECT_EQ(f.log[0].second, 1000u);
}

} // namespace
} // namespace vktest
