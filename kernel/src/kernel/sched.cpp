// The emulated CPU: one baton that exactly one task holds while it runs kernel
// code, a run queue, timed and event waits, the two clocks and the hang check.
//
// Whoever gives the CPU up (a task that blocks or ends, a user thread that starts
// waiting in run_for) picks the next task itself. When nothing is runnable it does
// the idle work on its own thread: in virtual time it moves the clock to the next
// deadline and runs the due timers there, as the softirq on the way out of the
// tick interrupt would. In real time a separate idle thread waits for the host
// clock to reach the next deadline.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "cpu.hpp"
#include "vk/splat.hpp"

namespace vk::detail {

Sched *booted_cpu = nullptr;
[[gnu::tls_model("initial-exec")]] constinit thread_local Task *tl_current = nullptr;
[[gnu::tls_model("initial-exec")]] constinit thread_local bool tl_user = false;
namespace {
[[gnu::tls_model("initial-exec")]] constinit thread_local vk::BlockHook tl_block_hook = nullptr;
[[gnu::tls_model("initial-exec")]] constinit thread_local void *tl_block_arg = nullptr;
} // namespace

std::uint64_t real_clock_ns(const Sched &s)
{
	const auto host = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - s.boot_host)
				  .count();
	const std::uint64_t skipped = s.skipped_ns.load(std::memory_order_relaxed);
	if (s.opts.speed == 1) [[likely]] // without the conversions through double, read at every kernel entry
		return static_cast<std::uint64_t>(host) + skipped;
	return static_cast<std::uint64_t>(static_cast<double>(host) * s.opts.speed) + skipped;
}

namespace {

// When the host clock brings the kernel's to ns.
std::chrono::steady_clock::time_point host_time_of(const Sched &s, std::uint64_t ns)
{
	const std::uint64_t skipped = s.skipped_ns.load(std::memory_order_relaxed);
	const std::uint64_t run = ns > skipped ? ns - skipped : 0;
	return s.boot_host + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(run) / s.opts.speed));
}

} // namespace

void set_comm(task_struct &ts, std::string_view comm)
{
	std::memset(ts.comm, 0, sizeof ts.comm);
	std::memcpy(ts.comm, comm.data(), std::min(comm.size(), sizeof ts.comm - 1));
}

namespace {

// As the kernel's hung task detector: an uninterruptible wait without a time limit
// that lasts this long is reported.
constexpr std::uint64_t hung_task_ns = 120ull * 1000 * ns_per_tick;

bool hung_candidate(const Task *t)
{
	return t->run == Task::Run::Blocked && t->abortable && !t->interruptible && !t->sleep;
}

} // namespace

bool hang_due_by(const Sched &s, std::uint64_t deadline) VK_REQUIRES(s.m)
{
	for (const Task *x : s.tasks)
		if (hung_candidate(x) && x->blocked_since_ns + hung_task_ns <= deadline)
			return true;
	return false;
}

namespace {

void make_runnable(Sched &s, Task *t, Wake why) VK_REQUIRES(s.m)
{
	if (t->run != Task::Run::Blocked)
		return;
	if (hung_candidate(t))
		--s.untimed_waits;
	t->woke = why;
	t->run = Task::Run::Runnable;
	if (t->sleep) {
		auto node = s.sleepers.extract(*t->sleep);
		if (!s.spare_sleeper)
			s.spare_sleeper = std::move(node);
		t->sleep.reset();
	}
	s.runq.push_back(t);
	not_alone(s);
}

void unlink_from_wq(Task *t)
{
	if (!t->wq)
		return;
	auto &v = t->wq->waiters;
	v.erase(std::remove(v.begin(), v.end(), t), v.end());
	t->wq->noted();
	t->wq = nullptr;
}

} // namespace

void wake(Sched &s, Task *t, Wake why) VK_REQUIRES(s.m)
{
	unlink_from_wq(t);
	make_runnable(s, t, why);
}

std::uint64_t run_due_work(Sched &s, std::uint64_t now) VK_REQUIRES(s.m)
{
	while (!s.sleepers.empty() && s.sleepers.begin()->first.first <= now)
		wake(s, s.sleepers.begin()->second, Wake::TimedOut);
	if (timers::first_expiry_ns > now)
		return now;
	s.running = &s.softirq;
	++s.gen;
	s.m.unlock();
	Task *saved = tl_current;
	tl_current = &s.softirq;
	timers::run_due(now / ns_per_tick);
	tl_current = saved;
	s.m.lock();
	s.running = nullptr;
	return clock_ns(s);
}

namespace {

// now: the clock, read with the lock held since.
void release_waiters(Sched &s, std::uint64_t now) VK_REQUIRES(s.m)
{
	if (s.waiters.empty()) // nobody in run_for/run_until, most kernel exits
		return;
	auto it = std::remove_if(s.waiters.begin(), s.waiters.end(), [&](UserWaiter *w) VK_REQUIRES(s.m) {
		if (now < w->target_ns && s.gen < w->min_gen)
			return false;
		w->released = true;
		if (w->counts_user)
			++s.users_outside;
		w->cv.notify_one();
		return true;
	});
	s.waiters.erase(it, s.waiters.end());
	note_waiters(s);
}

// Reports and aborts the waits that have reached the hung task limit.
bool abort_hung_tasks(Sched &s) VK_REQUIRES(s.m)
{
	if (s.untimed_waits == 0)
		return false;
	std::uint64_t now = clock_ns(s);
	std::vector<Task *> hung;
	for (Task *t : s.tasks)
		if (hung_candidate(t) && t->blocked_since_ns + hung_task_ns <= now)
			hung.push_back(t);
	if (hung.empty())
		return false;
	std::string text;
	for (Task *t : hung)
		text += "INFO: task " + task_name(t) + " blocked for more than 120 seconds.\n  waiting for " +
			t->what + "\n";
	text += "The waits are aborted (they return as if interrupted). Other waits:\n";
	for (Task *t : s.tasks)
		if (t->run == Task::Run::Blocked && std::find(hung.begin(), hung.end(), t) == hung.end())
			text += "  " + task_name(t) + " waits for " + t->what + "\n";
	report_splat("hung", text);
	for (Task *t : hung)
		wake(s, t, Wake::Aborted);
	return true;
}

std::optional<std::uint64_t> next_deadline(Sched &s) VK_REQUIRES(s.m)
{
	std::optional<std::uint64_t> next;
	auto consider = [&](std::uint64_t d) {
		if (!next || d < *next)
			next = d;
	};
	if (!s.sleepers.empty())
		consider(s.sleepers.begin()->first.first);
	if (timers::first_expiry_ns != UINT64_MAX)
		consider(timers::first_expiry_ns);
	for (auto *w : s.waiters)
		consider(w->target_ns);
	if (next && s.untimed_waits > 0) // a wait can only hang while something else still happens
		for (Task *t : s.tasks)
			if (hung_candidate(t))
				consider(t->blocked_since_ns + hung_task_ns);
	return next;
}

// next_deadline(s) < until, without building it where no wait can hang.
bool deadline_before(Sched &s, std::uint64_t until) VK_REQUIRES(s.m)
{
	if (s.untimed_waits > 0)
		return next_deadline(s).value_or(UINT64_MAX) < until;
	return (!s.sleepers.empty() && s.sleepers.begin()->first.first < until) || timers::first_expiry_ns < until ||
	       s.waiters_first_ns < until;
}

// Every task waits and nothing will ever wake one: report who waits for what and
// abort those waits, so that the run ends with a splat instead of hanging.
bool resolve_hang(Sched &s) VK_REQUIRES(s.m)
{
	std::vector<Task *> stuck;
	bool process_waits = false;
	for (Task *t : s.tasks)
		if (t->run == Task::Run::Blocked && t->abortable) {
			stuck.push_back(t);
			process_waits |= t->kind == Task::Kind::Process;
		}
	if (!process_waits)
		return false;
	std::string text = "INFO: task blocked forever: every task waits and nothing is left to wake one\n";
	for (Task *t : s.tasks)
		if (t->run == Task::Run::Blocked)
			text += "  " + task_name(t) + " waits for " + t->what + "\n";
	text += "The waits are aborted (they return as if interrupted).\n";
	report_splat("hung", text);
	for (Task *t : stuck)
		wake(s, t, Wake::Aborted);
	return true;
}

} // namespace

namespace {

// With a preemption seed, the next task is the seed's pick among the runnable
// ones in an order that does not depend on when their threads arrived (pid, then
// name, then creation), so a seed makes the same choices from the same state.
std::deque<Task *>::iterator seeded_pick(Sched &s) VK_REQUIRES(s.m)
{
	std::vector<std::deque<Task *>::iterator> order;
	for (auto it = s.runq.begin(); it != s.runq.end(); ++it)
		order.push_back(it);
	std::sort(order.begin(), order.end(), [](auto a, auto b) {
		const Task &x = **a, &y = **b;
		int c = comm_of(&x).compare(comm_of(&y));
		return x.ts.pid != y.ts.pid ? x.ts.pid < y.ts.pid : c != 0 ? c < 0 : x.id < y.id;
	});
	return order[s.preempt_rng() % order.size()];
}

} // namespace

void dispatch(Sched &s) VK_REQUIRES(s.m)
{
	for (;;) {
		if (s.running)
			return;
		// Seeded: nothing runs while a user thread runs user code, so that the
		// set of runnable tasks at each pick does not depend on host timing.
		if (seeded(s) && s.users_outside > 0)
			return;
		const std::uint64_t now = process_due(s);
		if (s.running)
			return;
		if (!s.runq.empty()) {
			Task *t;
			if (seeded(s)) {
				auto pick = seeded_pick(s);
				t = *pick;
				s.runq.erase(pick);
			} else {
				t = s.runq.front();
				s.runq.pop_front();
			}
			give_cpu(s, t);
			t->cv.notify_one();
			return;
		}
		release_waiters(s, now);
		if (s.opts.clock == Clock::Real) {
			// A wake-up per kernel exit would cost more than the exit itself:
			// only wake the idle thread when it would sleep past a deadline.
			if (!s.idle_until || deadline_before(s, *s.idle_until))
				s.idle_cv.notify_one();
			return;
		}
		if (s.users_outside > 0)
			return;
		if (abort_hung_tasks(s))
			continue;
		auto next = next_deadline(s);
		if (!next) {
			if (resolve_hang(s))
				continue;
			return;
		}
		if (*next > s.vclock_ns.load(std::memory_order_relaxed))
			s.vclock_ns.store(*next, std::memory_order_relaxed);
		++s.gen;
	}
}

void run_due_fibers(Sched &s)
{
	while (fiber_due(s)) {
		Task *f = s.running;
		f->on_host = true;
		Task *saved = tl_current;
		tl_current = f;
		// Switched with the lock free, so each side takes and gives it itself.
		s.m.unlock();
		f->fiber->resume();
		s.m.lock();
		tl_current = saved;
		f->on_host = false;
	}
}

void idle_main(Sched &s)
{
	CpuUniqueLock lk(s.m);
	while (!s.stopping) {
		dispatch(s);
		run_fibers(s, lk);
		auto next = s.running ? std::nullopt : next_deadline(s);
		if (next && s.opts.skip_idle && s.runq.empty()) {
			// Nothing runs until then: the clock goes there at once.
			if (const std::uint64_t now = clock_ns(s); *next > now)
				s.skipped_ns.fetch_add(*next - now, std::memory_order_relaxed);
			continue;
		}
		s.idle_until = next.value_or(UINT64_MAX);
		if (next)
			lk.wait_until(s.idle_cv, host_time_of(s, *next));
		else
			lk.wait(s.idle_cv);
		s.idle_until.reset();
	}
}

void await_cpu(Sched &s, CpuUniqueLock &lk, Task *t)
{
	if (t->fiber) {
		if (s.running != t) {
			s.m.unlock();
			Fiber::suspend();
			s.m.lock();
		}
		return;
	}
	run_fibers(s, lk);
	if (s.running == t)
		return;
	if (tl_block_hook)
		tl_block_hook(tl_block_arg);
	lk.wait(t->cv, [&]() VK_REQUIRES(s.m) { return s.running == t; });
}

namespace {

// Gives the CPU up and blocks the current task until it is woken and scheduled.
Wake block(Sched &s, Task *t, WaitQueue::Impl *wq, std::optional<std::uint64_t> deadline, WaitMode mode,
	   std::string_view what)
{
	CpuUniqueLock lk(s.m);
	const bool interruptible = mode == WaitMode::Interruptible;
	if (interruptible && task_signal_pending(t))
		return Wake::Signal;
	if (!wq && deadline && s.opts.clock == Clock::Virtual && runs_alone_until(s, t, *deadline)) {
		step_alone(s, *deadline);
		return Wake::TimedOut;
	}
	t->run = Task::Run::Blocked;
	t->interruptible = interruptible;
	t->abortable = mode != WaitMode::Idle;
	t->what = what;
	t->woke = Wake::Woken;
	t->blocked_since_ns = clock_ns(s);
	if (wq) {
		t->wq = wq;
		wq->waiters.push_back(t);
		wq->noted();
	}
	if (deadline) {
		t->sleep = SleepKey{*deadline, s.seq++};
		if (s.spare_sleeper) {
			s.spare_sleeper.key() = *t->sleep;
			s.spare_sleeper.mapped() = t;
			s.sleepers.insert(std::move(s.spare_sleeper));
		} else {
			s.sleepers.emplace(*t->sleep, t);
		}
	}
	if (hung_candidate(t))
		++s.untimed_waits;
	s.running = nullptr;
	dispatch(s);
	await_cpu(s, lk, t);
	return t->woke;
}

} // namespace

void no_kernel_booted()
{
	std::fputs("vkernel: kernel call before the kernel was booted\n", stderr);
	std::abort();
}

// ---- waiting ----------------------------------------------------------------

WaitQueue::WaitQueue() : impl_(new Impl) {}

WaitQueue::~WaitQueue()
{
	if (booted_cpu) {
		CpuGuard lk(booted_cpu->m);
		for (Task *t : impl_->waiters)
			t->wq = nullptr;
	}
	delete impl_;
}

namespace {

[[gnu::noinline]] void wake_waiters(WaitQueue::Impl &wq)
{
	auto &s = sched();
	CpuUniqueLock lk(s.m);
	auto &waiters = wq.waiters;
	if (waiters.empty())
		return;
	for (Task *t : waiters) {
		t->wq = nullptr;
		make_runnable(s, t, Wake::Woken);
	}
	waiters.clear(); // keeps its room: a worker's queue has a waiter again at once
	wq.noted();
	// From a host thread outside the kernel the CPU may be idle: hand it on.
	if (!s.running) {
		dispatch(s);
		run_fibers(s, lk);
	}
}

} // namespace

void WaitQueue::wake_all()
{
	// A task of this thread holds the CPU: only it could add a waiter (tasks
	// add themselves), so when the queue says it has none, it has none.
	if (tl_current && !impl_->any.load(std::memory_order_relaxed))
		return; // a mutex given back that nobody waits for, most of the time
	wake_waiters(*impl_);
}

namespace {

// cond null: only the deadline, a signal or the hang check ends the wait.
Wake wait_for(WaitQueue::Impl *wq, const std::function<bool()> *cond, std::optional<std::uint64_t> deadline_ns,
	      WaitMode mode, std::string_view what)
{
	auto &s = sched();
	Task *t = tl_current;
	if (!require_task("wait_event"))
		return Wake::TimedOut;
	if (t->atomic) {
		might_sleep(std::string(what).c_str());
		return Wake::TimedOut;
	}
	for (;;) {
		if (cond && (*cond)())
			return Wake::Woken;
		if (mode == WaitMode::Interruptible && task_signal_pending(t))
			return Wake::Signal;
		if (deadline_ns && clock_ns(s) >= *deadline_ns)
			return Wake::TimedOut;
		if (block(s, t, wq, deadline_ns, mode, what) == Wake::Aborted)
			return Wake::Aborted;
	}
}

} // namespace

Wake wait_internal(WaitQueue &wq, const std::function<bool()> &cond, std::optional<std::uint64_t> deadline_ns,
		   WaitMode mode, std::string_view what)
{
	return wait_for(wq.impl(), &cond, deadline_ns, mode, what);
}

Wake sleep_internal(std::optional<std::uint64_t> deadline_ns, WaitMode mode, std::string_view what)
{
	return wait_for(nullptr, nullptr, deadline_ns, mode, what);
}

Wait wait_event(WaitQueue &wq, const std::function<bool()> &cond, std::optional<std::uint64_t> deadline_ns,
		bool interruptible, std::string_view what)
{
	switch (wait_internal(wq, cond, deadline_ns, wait_mode(interruptible), what)) {
	case Wake::Woken:
		return Wait::Done;
	case Wake::TimedOut:
		return Wait::TimedOut;
	default:
		return Wait::Interrupted;
	}
}

const BootOptions &boot_options() { return sched().opts; }

bool preempt_seeded = false;

void preempt_switch_point()
{
	auto &s = sched();
	Task *t = tl_current;
	if (!seeded(s) || !t || t->atomic)
		return;
	CpuUniqueLock lk(s.m);
	if (s.running != t)
		return;
	// One boundary in four switches, when another task could run; the seed then
	// picks among them and this one.
	if (s.runq.empty() || s.preempt_rng() % 4 != 0)
		return;
	t->run = Task::Run::Runnable;
	s.runq.push_back(t);
	++s.preemptions;
	s.running = nullptr;
	dispatch(s);
	await_cpu(s, lk, t);
}

} // namespace vk::detail

namespace vk {

void set_block_hook(BlockHook hook, void *arg)
{
	detail::tl_block_hook = hook;
	detail::tl_block_arg = arg;
}

} // namespace vk
