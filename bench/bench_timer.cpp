// Wall time to simulate 24 hours of virtual time with the module's pattern: a
// timer re-armed every 1000 ticks that queues a work item every third expiry, the
// item re-arming the timer under a mutex when it ends.
#include <chrono>
#include "harness.hpp"
#include "../kernel/src/kernel/sched.hpp"
#include "vk/kernel.hpp"
#include "linux/jiffies.h"
#include "linux/mutex.h"
#include "linux/timer.h"
#include "linux/workqueue.h"

namespace {

timer_list timer;
work_struct work;
workqueue_struct *wq;
DEFINE_MUTEX(rearm_lock);
long expiries;
long items;

void expiry(unsigned long)
{
	if (++expiries % 3 == 0)
		queue_work(wq, &work);
	else
		mod_timer(&timer, jiffies + 1000);
}

void item(work_struct *)
{
	++items;
	mutex_lock(&rearm_lock);
	mod_timer(&timer, jiffies + 1000);
	mutex_unlock(&rearm_lock);
}

bool timer_day(bench::Run &r)
{
	vk::Kernel k;
	vk::Process p{"bench", 1};
	expiries = items = 0;
	{
		vk::detail::ProcessEntry e(p);
		wq = create_workqueue("BenchWrk");
		INIT_WORK(&work, item);
		setup_timer(&timer, expiry, 0);
		mod_timer(&timer, jiffies + 1000);
	}
	const auto t0 = std::chrono::steady_clock::now();
	vk::run_for(std::chrono::hours(24));
	r.record("wall_ms", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
	{
		vk::detail::ProcessEntry e(p);
		del_timer_sync(&timer);
		destroy_workqueue(wq);
	}
	r.record("work_items", static_cast<double>(items));
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	bench::Harness h("bench_timer", argc, argv);
	h.figure("wall_ms", "24 h of a timer each 1000 ticks, work each third", "ms");
	h.figure("work_items", "work items run in the 24 h", "items");
	h.add("day", timer_day);
	return h.main();
}
