// Work queues: pending semantics, order, self re-queueing, flush, cancel, drain.
#include "fixture.hpp"

namespace vktest {
namespace {

// Runs real work items on a kernel work queue and compares what they log, and at which tick, with
// exact expected lists. SetUp creates the queue and points the global ran at the fixture's log;
// item_proc, called by the worker, sleeps, appends (id, tick) through ran and may queue its item
// again. Tests make kernel calls inside in_kernel and let time pass with run_ticks or by a call
// that waits.
struct Item {
	work_struct work;
	int id;
	int requeues = 0; // times the item queues itself again
	long sleep_ticks = 0;
};

std::vector<std::pair<int, std::uint64_t>> *ran = nullptr; // (id, tick at end)
workqueue_struct *queue = nullptr;

void item_proc(work_struct *w)
{
	auto *it = reinterpret_cast<Item *>(w); // work is the first member
	if (it->sleep_ticks)
		schedule_timeout_uninterruptible(it->sleep_ticks);
	ran->emplace_back(it->id, vk::ticks_since_boot());
	if (it->requeues > 0) {
		// Counted down before queueing, so requeues = 3 gives four runs in all. Queueing succeeds
		// here because an item is no longer pending once it runs.
		--it->requeues;
		EXPECT_TRUE(queue_work(queue, w));
	}
}

class WorkqueueTest : public KernelTest {
protected:
	std::vector<std::pair<int, std::uint64_t>> log;
	void SetUp() override
	{
		ran = &log;
		in_kernel([&] { queue = create_workqueue("TestWrk"); });
		ASSERT_NE(queue, nullptr);
	}
	void TearDown() override
	{
		// Null when a test has destroyed the queue itself. Destroying drains the queue and items
		// write through ran, so ran is cleared only afterwards. Items are locals of the test body,
		// already gone here, so each test must finish, cancel or forget its own first.
		if (queue)
			in_kernel([&] { destroy_workqueue(queue); });
		queue = nullptr;
		ran = nullptr;
	}
	static Item make(int id, long sleep = 0, int requeues = 0)
	{
		Item i{};
		INIT_WORK(&i.work, item_proc);
		i.id = id;
		i.sleep_ticks = sleep;
		i.requeues = requeues;
		return i;
	}
	std::vector<int> ids() const
	{
		std::vector<int> v;
		for (auto &e : log)
			v.push_back(e.first);
		return v;
	}
};

TEST_F(WorkqueueTest, QueueWorkIsFalseWhilePendingAndTrueAgainOnceRunning)
{
	Item a = make(1, 10);
	in_kernel([&] {
		EXPECT_TRUE(queue_work(queue, &a.work));
		EXPECT_TRUE(work_pending(&a.work));
		EXPECT_FALSE(queue_work(queue, &a.work));
	});
	vk::run_ticks(5); // running now, asleep inside the item
	in_kernel([&] {
		EXPECT_FALSE(work_pending(&a.work));
		EXPECT_TRUE(queue_work(queue, &a.work));
	});
	vk::run_ticks(100);
	// The second run starts when the first ends at tick 10, then sleeps its own 10 ticks.
	EXPECT_EQ(log, (std::vector<std::pair<int, std::uint64_t>>{{1, 10}, {1, 20}}));
}

TEST_F(WorkqueueTest, ItemsRunOneAtATimeInQueueOrder)
{
	Item a = make(1, 5), b = make(2, 3), c = make(3);
	in_kernel([&] {
		queue_work(queue, &c.work);
		queue_work(queue, &a.work);
		queue_work(queue, &b.work);
	});
	vk::run_ticks(50);
	// c does not sleep and ends at 0, a ends at 5, and b starts only then: 5 + 3 = 8.
	EXPECT_EQ(log, (std::vector<std::pair<int, std::uint64_t>>{{3, 0}, {1, 5}, {2, 8}}));
}

TEST_F(WorkqueueTest, AnItemMayQueueItselfAgain)
{
	Item a = make(1, 2, 3);
	in_kernel([&] { queue_work(queue, &a.work); });
	vk::run_ticks(50);
	EXPECT_EQ(log, (std::vector<std::pair<int, std::uint64_t>>{{1, 2}, {1, 4}, {1, 6}, {1, 8}}));
}

TEST_F(WorkqueueTest, FlushWaitsForWhatWasQueuedBefore)
{
	Item a = make(1, 7), b = make(2, 4);
	in_kernel([&] {
		queue_work(queue, &a.work);
		queue_work(queue, &b.work);
		flush_workqueue(queue);
		// The flush itself sleeps the caller through both items, 7 + 4 ticks, with no run_ticks.
		EXPECT_EQ(vk::ticks_since_boot(), 11u);
		EXPECT_EQ(ids(), (std::vector<int>{1, 2}));
	});
}

TEST_F(WorkqueueTest, CancelRemovesAPendingItemAndWaitsForARunningOne)
{
	Item a = make(1, 10), b = make(2);
	in_kernel([&] {
		queue_work(queue, &a.work);
		queue_work(queue, &b.work);
		EXPECT_TRUE(cancel_work_sync(&b.work));
		EXPECT_FALSE(work_pending(&b.work));
	});
	vk::run_ticks(3);
	in_kernel([&] {
		EXPECT_FALSE(cancel_work_sync(&a.work)); // running, not pending: waits for it
		EXPECT_EQ(vk::ticks_since_boot(), 10u);
		EXPECT_FALSE(flush_work(&a.work));
	});
	EXPECT_EQ(ids(), (std::vector<int>{1}));
}

TEST_F(WorkqueueTest, DestroyDrainsQueuedRunningAndRequeuedItems)
{
	Item a = make(1, 5, 2), b = make(2, 1);
	in_kernel([&] {
		queue_work(queue, &a.work);
		queue_work(queue, &b.work);
		destroy_workqueue(queue);
		// Keeps TearDown from destroying the queue a second time.
		queue = nullptr;
		EXPECT_EQ(vk::ticks_since_boot(), 16u);
	});
	// a requeues behind b: a ends at 5, b at 6, then a at 11 and 16.
	EXPECT_EQ(ids(), (std::vector<int>{1, 2, 1, 1}));
}

void show_current(work_struct *)
{
	auto *me = get_current();
	// The pid takes the id's place in the log, for the test to compare with its own pid of 100.
	ran->emplace_back(me->pid, 0);
	vk::log::records(); // host call, harmless
	EXPECT_STREQ(me->comm, "kworker/0:1");
	EXPECT_FALSE(in_atomic());
	EXPECT_FALSE(signal_pending(me));
}

TEST_F(WorkqueueTest, ItemsRunInAWorkerTask)
{
	DECLARE_WORK(w, show_current);
	in_kernel([&] {
		EXPECT_STREQ(get_current()->comm, "tester");
		EXPECT_EQ(get_current()->pid, 100);
		queue_work(queue, &w);
	});
	vk::run_ticks(1);
	ASSERT_EQ(log.size(), 1u);
	EXPECT_NE(log[0].first, 100);
}

TEST_F(WorkqueueTest, UnloadCheckReportsAndForgetsQueuedItems)
{
	Item a = make(1, 5), b = make(2);
	in_kernel([&] {
		queue_work(queue, &a.work);
		queue_work(queue, &b.work);
	});
	vk::run_ticks(1); // a is running
	in_kernel([&] {
		vk::detail::AddressRange r{reinterpret_cast<std::uintptr_t>(&b), reinterpret_cast<std::uintptr_t>(&b + 1)};
		auto left = vk::detail::forget_work_in(r);
		ASSERT_EQ(left.size(), 1u);
		EXPECT_NE(left[0].find("still queued on TestWrk"), std::string::npos) << left[0];
	});
	// Long enough for a to end at tick 5 and for b to run, had it stayed queued.
	vk::run_ticks(20);
	EXPECT_EQ(ids(), (std::vector<int>{1}));
}

} // namespace
} // namespace vktest
