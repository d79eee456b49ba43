// Hangs end the run with a report of what every task waits for.
#include "fixture.hpp"

namespace vktest {
namespace {

DEFINE_MUTEX(g_mtxHeld);

void hold_forever(work_struct *)
{
	mutex_lock(&g_mtxHeld);
	schedule_timeout_uninterruptible(MAX_SCHEDULE_TIMEOUT);
	mutex_unlock(&g_mtxHeld);
}

timer_list ticker{};
void tick(unsigned long) { mod_timer(&ticker, jiffies + 1000); }

class Hang : public KernelTest, public testing::WithParamInterface<bool> {};

TEST_P(Hang, IsReportedWithEveryWaitAndTheWaitsAreAborted)
{
	bool periodic_timer = GetParam();
	DECLARE_WORK(w, hold_forever);
	workqueue_struct *wq = nullptr;
	in_kernel([&] {
		wq = create_workqueue("HangWrk");
		if (periodic_timer) {
			setup_timer(&ticker, tick, 0);
			mod_timer(&ticker, jiffies + 1000);
		}
		queue_work(wq, &w);
		schedule_timeout_uninterruptible(5);
		mutex_lock(&g_mtxHeld); // held by the worker, which never lets go
	});
	auto splats = vk::take_splats();
	ASSERT_FALSE(splats.empty());
	EXPECT_EQ(splats[0].kind, "hung");
	const std::string &text = splats[0].text;
	EXPECT_NE(text.find("tester:100 waits for mutex g_mtxHeld held by kworker/0:1"), std::string::npos) << text;
	if (periodic_timer) {
		// Time goes on, so the hung task check catches the worker's endless
		// uninterruptible sleep; once aborted it lets go, and the tester gets the
		// mutex and returns to user space with it.
		EXPECT_NE(text.find("kworker/0:1:10 blocked for more than 120 seconds"), std::string::npos) << text;
		EXPECT_EQ(ticks(), 120000u);
		ASSERT_EQ(splats.size(), 2u);
		EXPECT_EQ(splats[1].kind, "lock-held-on-return");
	} else {
		// Nothing is left to happen: reported at once, both waits aborted.
		EXPECT_NE(text.find("kworker/0:1:10 waits for schedule_timeout(MAX_SCHEDULE_TIMEOUT)"), std::string::npos)
			<< text;
		EXPECT_EQ(ticks(), 5u);
		EXPECT_EQ(splats.size(), 1u);
	}
	in_kernel([&] {
		del_timer_sync(&ticker);
		destroy_workqueue(wq);
	});
}

INSTANTIATE_TEST_SUITE_P(Clock, Hang, testing::Bool(),
			 [](const auto &i) { return i.param ? "with_periodic_timer" : "nothing_pending"; });

TEST_F(KernelTest, IdleWorkersAndLongInterruptibleWaitsAreNoHang)
{
	workqueue_struct *wq = nullptr;
	in_kernel([&] { wq = create_workqueue("IdleWrk"); });
	vk::UserThreadRunner waiter([&] {
		in_kernel([] { schedule_timeout_interruptible(MAX_SCHEDULE_TIMEOUT); });
	});
	vk::run_ticks(10 * 60 * 1000);
	proc.raise_signal();
	waiter.join();
	in_kernel([&] {
		proc.clear_signal();
		destroy_workqueue(wq);
	});
	EXPECT_TRUE(vk::splats().empty());
}

} // namespace
} // namespace vktest
