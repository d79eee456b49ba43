// Timed sleeps in exact ticks, and signals ending interruptible ones early.
#include <atomic>
#include <thread>
#include "fixture.hpp"
#include "linux/delay.h"
#undef current

namespace vktest {
namespace {

struct SleepCase {
	const char *name;
	long state;
	long timeout;
	long signal_at; // tick at which the process gets a signal; -1: none
	long returns;
	std::uint64_t woke_at;
};
void PrintTo(const SleepCase &c, std::ostream *os) { *os << c.name; }

class Sleep : public KernelTest, public testing::WithParamInterface<SleepCase> {};

TEST_P(Sleep, ReturnsTheTicksLeft)
{
	const auto &c = GetParam();
	long got = -1;
	std::uint64_t woke = 0;
	vk::UserThreadRunner sleeper([&] {
		in_kernel([&] {
			set_current_state(c.state);
			got = schedule_timeout(c.timeout);
			woke = ticks();
		});
	});
	if (c.signal_at >= 0) {
		vk::run_ticks(static_cast<std::uint64_t>(c.signal_at));
		proc.raise_signal();
	}
	sleeper.join();
	EXPECT_EQ(got, c.returns);
	EXPECT_EQ(woke, c.woke_at);
}

INSTANTIATE_TEST_SUITE_P(
	Table, Sleep,
	testing::Values(SleepCase{"full_time", TASK_INTERRUPTIBLE, 25, -1, 0, 25},
			SleepCase{"uninterruptible_full_time", TASK_UNINTERRUPTIBLE, 25, -1, 0, 25},
			SleepCase{"signal_ends_it_early", TASK_INTERRUPTIBLE, 25, 10, 15, 10},
			SleepCase{"signal_before_sleeping_returns_all", TASK_INTERRUPTIBLE, 25, 0, 25, 0},
			SleepCase{"uninterruptible_ignores_signals", TASK_UNINTERRUPTIBLE, 25, 10, 0, 25},
			SleepCase{"running_state_does_not_sleep", TASK_RUNNING, 25, -1, 25, 0},
			SleepCase{"zero_ticks", TASK_INTERRUPTIBLE, 0, -1, 0, 0},
			SleepCase{"negative_is_refused", TASK_INTERRUPTIBLE, -3, -1, 0, 0}),
	[](const auto &i) { return std::string(i.param.name); });

TEST_F(KernelTest, SignalPendingFollowsTheProcess)
{
	in_kernel([&] {
		EXPECT_FALSE(signal_pending(get_current()));
		proc.raise_signal();
		EXPECT_TRUE(signal_pending(get_current()));
		EXPECT_EQ(schedule_timeout_interruptible(40), 40); // ends at once while pending
		proc.clear_signal();
		EXPECT_EQ(schedule_timeout_interruptible(40), 0);
		EXPECT_EQ(ticks(), 40u);
	});
	EXPECT_TRUE(vk::log::contains("schedule_timeout: wrong timeout value") == false);
}

TEST_F(KernelTest, MsleepRoundsUpByOneTick)
{
	in_kernel([&] {
		msleep(10);
		EXPECT_EQ(ticks(), 11u);
		proc.raise_signal();
		EXPECT_EQ(msleep_interruptible(10), 11u);
		EXPECT_EQ(ticks(), 11u);
		proc.clear_signal();
		EXPECT_EQ(msleep_interruptible(5), 0u);
		EXPECT_EQ(ticks(), 17u);
	});
}

TEST_F(KernelTest, ConsumeTimeLetsDueTimersRunMeanwhile)
{
	static std::uint64_t fired_at_ns;
	fired_at_ns = 0;
	timer_list t{};
	in_kernel([&] {
		setup_timer(&t, [](unsigned long) { fired_at_ns = vk::now_ns(); }, 0);
		mod_timer(&t, jiffies + 1);
		vk::consume_time(std::chrono::microseconds(2500));
		EXPECT_EQ(vk::now_ns(), 2500000u);
		EXPECT_EQ(fired_at_ns, 1000000u);
		// Sleeps count in whole ticks from here.
		EXPECT_EQ(schedule_timeout_uninterruptible(1), 0);
		EXPECT_EQ(vk::now_ns(), 3000000u);
	});
}

} // namespace
} // namespace vktest

namespace vktest {
namespace {

// The wait primitive the other kernel parts build on.
struct Event {
	vk::detail::WaitQueue wq;
	bool set = false;
};
Event *event = nullptr;
timer_list setter{};
void set_event(unsigned long)
{
	event->set = true;
	event->wq.wake_all(); // from the softirq
}

TEST_F(KernelTest, WaitEventEndsOnItsConditionTimeOrSignal)
{
	Event e;
	event = &e;
	in_kernel([&] {
		setup_timer(&setter, set_event, 0);
		mod_timer(&setter, jiffies + 30);
		using vk::detail::Wait;
		auto deadline = [](std::uint64_t t) { return std::optional<std::uint64_t>(t * 1000000); };
		EXPECT_EQ(vk::detail::wait_event(e.wq, [&] { return e.set; }, deadline(10), false, "event"), Wait::TimedOut);
		EXPECT_EQ(ticks(), 10u);
		EXPECT_EQ(vk::detail::wait_event(e.wq, [&] { return e.set; }, std::nullopt, true, "event"), Wait::Done);
		EXPECT_EQ(ticks(), 30u);
		e.set = false;
		proc.raise_signal();
		EXPECT_EQ(vk::detail::wait_event(e.wq, [&] { return e.set; }, std::nullopt, true, "event"),
			  Wait::Interrupted);
		proc.clear_signal();
	});
	event = nullptr;
}

// A server hands its reading over to another thread from this hook, so a sleep
// that really waits on the host must call it, and a removed hook must stay quiet.
TEST_F(KernelTest, TheBlockHookRunsAsAThreadWaitsInTheKernel)
{
	std::atomic<int> calls = 0;
	int with_hook = 0, without = 0;
	vk::UserThreadRunner sleeper([&] {
		vk::set_block_hook([](void *n) { ++*static_cast<std::atomic<int> *>(n); }, &calls);
		in_kernel([&] { msleep(10); });
		with_hook = calls.load();
		vk::set_block_hook(nullptr, nullptr);
		in_kernel([&] { msleep(10); });
		without = calls.load() - with_hook;
	});
	// This thread stays in user code until the hook has run: the clock cannot
	// step past it, so the first sleep really waits. Were this thread already
	// waiting for the kernel when the sleep began, the sleep would step the
	// clock alone and never wait. The bound only keeps a broken hook from
	// hanging the test.
	for (long i = 0; calls.load() == 0 && i < 10'000'000; i++)
		std::this_thread::yield();
	sleeper.join();
	EXPECT_GE(with_hook, 1);
	EXPECT_EQ(without, 0);
}

} // namespace
} // namespace vktest
