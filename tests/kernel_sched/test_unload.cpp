// The unload checks report what a module's memory still holds and forget it.
#include "fixture.hpp"

namespace vktest {
namespace {

// Stands for a module's data: everything the checks look for, in one range.
struct ModuleData {
	timer_list timer;
	struct mutex lock;
	work_struct work;
};

void never_called(unsigned long) { ADD_FAILURE() << "a forgotten timer fired"; }
void slow_work(work_struct *) { schedule_timeout_uninterruptible(10); }

TEST_F(KernelTest, UnloadChecksReportAndForgetWhatTheModuleLeft)
{
	ModuleData md{};
	vk::detail::AddressRange range{reinterpret_cast<std::uintptr_t>(&md), reinterpret_cast<std::uintptr_t>(&md + 1)};
	workqueue_struct *wq = nullptr;
	DECLARE_WORK(busy, slow_work);
	std::size_t mark = 0;
	vk::UserThreadRunner holder([&] {
		vk::Process p{"holder", 7};
		vk::detail::ProcessEntry e(p);
		mutex_init(&md.lock);
		mutex_lock(&md.lock);
		schedule_timeout_uninterruptible(50);
		mutex_unlock(&md.lock); // the struct still names its owner: no report

	});
	in_kernel([&] {
		mark = vk::detail::workqueue_mark();
		wq = create_workqueue("LeftWrk");
		setup_timer(&md.timer, never_called, 0);
		mod_timer(&md.timer, jiffies + 100);
		INIT_WORK(&md.work, slow_work);
		queue_work(wq, &busy);
		queue_work(wq, &md.work); // behind busy: still queued below
	});
	vk::run_ticks(5);
	in_kernel([&] {
		auto timers = vk::detail::disarm_timers_in(range);
		ASSERT_EQ(timers.size(), 1u);
		EXPECT_NE(timers[0].find("armed, expires in 95 ticks"), std::string::npos) << timers[0];
		EXPECT_FALSE(timer_pending(&md.timer));
		auto work = vk::detail::forget_work_in(range);
		ASSERT_EQ(work.size(), 1u);
		EXPECT_NE(work[0].find("still queued on LeftWrk"), std::string::npos) << work[0];
		auto locks = vk::detail::forget_mutexes_in(range);
		ASSERT_EQ(locks.size(), 1u);
		EXPECT_NE(locks[0].find("mutex &md.lock still held by holder:7"), std::string::npos) << locks[0];
		auto queues = vk::detail::destroy_workqueues_since(mark);
		EXPECT_EQ(queues, std::vector<std::string>{"workqueue LeftWrk not destroyed"});
	});
	holder.join();
	vk::run_ticks(200); // the forgotten timer does not fire
}

} // namespace
} // namespace vktest
