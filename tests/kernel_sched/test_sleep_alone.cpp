// A sleep that would run alone steps the clock at once: not past what a user
// thread waits for.
#include <atomic>
#include <thread>
#include "fixture.hpp"
#include "cpu.hpp"
#include "linux/sched.h"
#include "linux/workqueue.h"
#include "vk/kernel.hpp"

namespace vktest {
namespace {

// A sleep that nothing else would interrupt steps the clock at once; these
// make sure it does not step past a user thread that waits for a time, or for
// the kernel to have run once more. The user thread starts waiting while the
// sleeper holds the CPU (taken before), so the sleeps see the wait as it began.
struct AloneCase {
	const char *name;
	bool until_condition; // run_until the flag the sleeper sets, else run_ticks(3)
	std::uint64_t user_back_at;
};
void PrintTo(const AloneCase &c, std::ostream *os) { *os << c.name; }

class SleepAlone : public KernelTest, public testing::WithParamInterface<AloneCase> {};

bool user_waits()
{
	auto &s = vk::detail::sched();
	vk::detail::CpuGuard g(s.m);
	return !s.waiters.empty();
}

TEST_P(SleepAlone, StopsWhereAUserThreadIsDue)
{
	const auto &c = GetParam();
	std::atomic<bool> entered{false}, flag{false};
	std::uint64_t woke = 0;
	vk::UserThreadRunner sleeper([&] {
		in_kernel([&] {
			entered = true;
			while (!user_waits())
				std::this_thread::yield();
			flag = true;
			schedule_timeout_uninterruptible(1);
			schedule_timeout_uninterruptible(10);
			woke = ticks();
		});
	});
	while (!entered)
		std::this_thread::yield();
	if (c.until_condition)
		EXPECT_TRUE(vk::run_until([&] { return flag.load(); }, std::chrono::milliseconds(100)));
	else
		vk::run_ticks(3);
	EXPECT_EQ(ticks(), c.user_back_at);
	sleeper.join();
	EXPECT_EQ(woke, 11u);
}

INSTANTIATE_TEST_SUITE_P(Table, SleepAlone,
			 testing::Values(AloneCase{"run_for_target", false, 3}, AloneCase{"run_until_condition", true, 1}),
			 [](const auto &i) { return std::string(i.param.name); });

// A task that has slept alone (so the scheduler knows it runs alone) then lets
// another task become runnable: its next transfer must hand the CPU over at
// once, not step the clock past the other task.
struct MadeRunnableCase {
	const char *name;
	bool by_other_process; // another process enters the kernel, else a work item is queued
};
void PrintTo(const MadeRunnableCase &c, std::ostream *os) { *os << c.name; }

class AloneThenRunnable : public KernelTest, public testing::WithParamInterface<MadeRunnableCase> {};

bool cpu_queued()
{
	auto &s = vk::detail::sched();
	vk::detail::CpuGuard g(s.m);
	return !s.runq.empty();
}

std::atomic<std::uint64_t> other_ran_at{0};
void note_run(work_struct *) { other_ran_at = vk::ticks_since_boot(); }

TEST_P(AloneThenRunnable, TheNextTransferHandsTheCpuOver)
{
	const auto &c = GetParam();
	other_ran_at = 0;
	workqueue_struct *wq = nullptr;
	work_struct work;
	INIT_WORK(&work, note_run);
	in_kernel([&] { wq = create_workqueue("AloneWrk"); });
	ASSERT_NE(wq, nullptr);
	vk::Process other{"other", 101};
	std::atomic<bool> slept{false};
	vk::UserThreadRunner sleeper([&] {
		in_kernel([&] {
			schedule_timeout_uninterruptible(1);
			schedule_timeout_uninterruptible(1);
			if (c.by_other_process) {
				slept = true;
				while (!cpu_queued())
					std::this_thread::yield();
			} else {
				queue_work(wq, &work);
			}
			vk::consume_time(std::chrono::milliseconds(10));
		});
	});
	// Not a registered user thread: while it waits outside, the clock may move.
	std::thread entering;
	if (c.by_other_process)
		entering = std::thread([&] {
			while (!slept)
				std::this_thread::yield();
			in_kernel([&] { other_ran_at = ticks(); }, &other);
		});
	vk::run_ticks(20); // a wait for a time, not for the kernel to run once more
	sleeper.join();
	if (entering.joinable())
		entering.join();
	EXPECT_EQ(other_ran_at.load(), 2u);
	in_kernel([&] { destroy_workqueue(wq); });
}

INSTANTIATE_TEST_SUITE_P(Table, AloneThenRunnable,
			 testing::Values(MadeRunnableCase{"work_queued", false}, MadeRunnableCase{"process_entered", true}),
			 [](const auto &i) { return std::string(i.param.name); });

} // namespace
} // namespace vktest
