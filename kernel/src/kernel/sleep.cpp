// Task state, timed sleeps, signals and the context checks the module sees as
// current, schedule_timeout(), signal_pending(), might_sleep() and in_atomic().
#include "linux/delay.h"
#include "linux/jiffies.h"
#include "log.hpp"
#include "cpu.hpp"

using namespace vk::detail;

namespace {

// What get_current() gives a thread outside the kernel (a misuse reported elsewhere).
task_struct idle_task = {"swapper/0", 0, nullptr};

} // namespace

extern "C" {

task_struct *get_current(void)
{
	Task *t = tl_current;
	return t ? task_view(t) : &idle_task;
}

void vk_set_current_state(long state)
{
	if (Task *t = tl_current)
		t->state = state;
}

long schedule_timeout(long timeout)
{
	if (!require_task("schedule_timeout"))
		return 0;
	Task *t = tl_current;
	if (t->atomic) {
		might_sleep("schedule_timeout");
		return 0;
	}
	preempt_point();
	if (timeout < 0) {
		vk::detail::log_write(3, "schedule_timeout: wrong timeout value " + std::to_string(timeout) + "\n");
		t->state = TASK_RUNNING;
		return 0;
	}
	long state = t->state;
	t->state = TASK_RUNNING;
	if (state == TASK_RUNNING)
		return timeout;
	const WaitMode mode = wait_mode(state == TASK_INTERRUPTIBLE);
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		sleep_internal(std::nullopt, mode, "schedule_timeout(MAX_SCHEDULE_TIMEOUT)");
		return timeout;
	}
	Sched &s = sched();
	const std::uint64_t end_tick = clock_ns(s) / ns_per_tick + static_cast<std::uint64_t>(timeout);
	const std::uint64_t deadline = end_tick * ns_per_tick;
	std::uint64_t now;
	if (s.opts.clock == vk::Clock::Virtual && sleep_alone(s, t, deadline, mode == WaitMode::Interruptible)) {
		now = deadline / ns_per_tick; // the clock stepped to the deadline
	} else {
		sleep_internal(deadline, mode, "a timed sleep");
		now = now_tick();
	}
	return now >= end_tick ? 0 : static_cast<long>(end_tick - now);
}

long schedule_timeout_interruptible(long timeout)
{
	vk_set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_uninterruptible(long timeout)
{
	vk_set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

void msleep(unsigned int m)
{
	long timeout = static_cast<long>(msecs_to_jiffies(m)) + 1;
	while (timeout)
		timeout = schedule_timeout_uninterruptible(timeout);
}

unsigned long msleep_interruptible(unsigned int m)
{
	long timeout = static_cast<long>(msecs_to_jiffies(m)) + 1;
	while (timeout && !signal_pending(get_current()))
		timeout = schedule_timeout_interruptible(timeout);
	return jiffies_to_msecs(static_cast<unsigned long>(timeout));
}

int signal_pending(task_struct *p)
{
	return p && task_signal_pending(static_cast<Task *>(p->vk_task));
}

void __might_sleep(const char *file, int line)
{
	std::string where = std::string(file) + ":" + std::to_string(line);
	might_sleep(where.c_str());
}

int in_atomic(void) { return vk::detail::in_atomic(); }

} // extern "C"
