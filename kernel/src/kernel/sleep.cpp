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

} // extern "C"

namespace {

// The rare cases of schedule_timeout, out of line: the common one (a timed sleep
// of a task that runs alone) then keeps no stack frame for them.
[[gnu::noinline, gnu::cold]] long bad_timeout(Task *t, long timeout)
{
	vk::detail::log_write(3, "schedule_timeout: wrong timeout value " + std::to_string(timeout) + "\n");
	t->state = TASK_RUNNING;
	return 0;
}

[[gnu::noinline]] long sleep_forever(WaitMode mode, long timeout)
{
	sleep_internal(std::nullopt, mode, "schedule_timeout(MAX_SCHEDULE_TIMEOUT)");
	return timeout;
}

// The timed sleep in full; end_tick: its last tick.
[[gnu::noinline]] long sleep_until_tick(std::uint64_t end_tick, WaitMode mode)
{
	sleep_internal(end_tick * ns_per_tick, mode, "a timed sleep");
	const std::uint64_t now = now_tick();
	return now >= end_tick ? 0 : static_cast<long>(end_tick - now);
}

} // namespace

namespace vk::detail {

bool runs_alone_slow(Sched &s, std::uint64_t deadline)
{
	if (!s.runq.empty() || s.users_outside > 0)
		return false;
	std::uint64_t bound = s.waiters_first_ns;
	if (!s.sleepers.empty())
		bound = std::min(bound, s.sleepers.begin()->first.first);
	// A waiter released by the count of dispatches, or a wait the hang check
	// counts, depends on more than the clock: those keep the whole test.
	if (s.waiters_first_gen == UINT64_MAX && s.untimed_waits == 0)
		s.alone_until = bound;
	if (deadline >= bound || deadline >= timers::first_expiry_ns || s.gen >= s.waiters_first_gen)
		return false;
	return s.untimed_waits == 0 || !hang_due_by(s, deadline);
}

} // namespace vk::detail

extern "C" {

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
	if (timeout < 0) [[unlikely]]
		return bad_timeout(t, timeout);
	long state = t->state;
	t->state = TASK_RUNNING;
	if (state == TASK_RUNNING)
		return timeout;
	const WaitMode mode = wait_mode(state == TASK_INTERRUPTIBLE);
	if (timeout == MAX_SCHEDULE_TIMEOUT)
		return sleep_forever(mode, timeout);
	Sched &s = sched();
	const std::uint64_t end_tick = clock_ns(s) / ns_per_tick + static_cast<std::uint64_t>(timeout);
	// Alone, the clock steps to the deadline: the sleep ends on its last tick.
	if (s.opts.clock == vk::Clock::Virtual && sleep_alone(s, t, end_tick * ns_per_tick, mode == WaitMode::Interruptible))
		return 0;
	return sleep_until_tick(end_tick, mode);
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
