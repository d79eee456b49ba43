// The emulated CPU's state, shared by the scheduler core (sched.cpp), tasks
// (task.cpp) and the host interface (kernel.cpp, process.cpp). Private to them.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include "cpu_lock.hpp"
#include "task.hpp"
#include "vk/thread_annotations.hpp"

namespace vk {

struct Process::State {
	std::string comm; // once comm_once has run when comm_source is set
	CommSource comm_source = nullptr;
	std::once_flag comm_once;
	pid_t pid;
	Cred cred;
	std::atomic<bool> signal{false};
};

} // namespace vk

namespace vk::detail {

// A user thread waiting in run_for/run_until.
struct UserWaiter {
	std::uint64_t target_ns;
	std::uint64_t min_gen; // released at an idle point once gen reaches this
	bool counts_user;
	bool released = false;
	CpuCondition cv;
};

struct Sched {
	BootOptions opts;
	std::chrono::steady_clock::time_point boot_host = std::chrono::steady_clock::now();

	// Guards the CPU's state below and that of every task (Task's run state,
	// sleep, wait queue; the compiler checks only what is annotated here).
	CpuLock m;
	std::atomic<std::uint64_t> vclock_ns{0};
	std::atomic<std::uint64_t> skipped_ns{0}; // real clock with skip_idle: the idle time jumped over
	Task *running VK_GUARDED_BY(m) = nullptr;
	std::deque<Task *> runq VK_GUARDED_BY(m);
	std::map<SleepKey, Task *> sleepers VK_GUARDED_BY(m);
	// The node of the last sleeper woken, for the next one: a sleep allocates nothing.
	decltype(sleepers)::node_type spare_sleeper VK_GUARDED_BY(m);
	std::uint64_t seq VK_GUARDED_BY(m) = 0;
	std::vector<UserWaiter *> waiters VK_GUARDED_BY(m);
	// Their earliest target and least min_gen (UINT64_MAX: none), kept by
	// note_waiters where the list changes: every sleep compares with them.
	std::uint64_t waiters_first_ns VK_GUARDED_BY(m) = UINT64_MAX;
	std::uint64_t waiters_first_gen VK_GUARDED_BY(m) = UINT64_MAX;
	int users_outside VK_GUARDED_BY(m) = 0; // registered user threads running user code
	std::uint64_t gen VK_GUARDED_BY(m) = 0; // counts dispatches and clock steps
	// In creation order: a task is added with the newest id, so at the end.
	TaskList tasks VK_GUARDED_BY(m);
	// Tasks in a wait the hang check counts (hung_candidate): while there are none,
	// the checks need not look at every task each time a task sleeps.
	int untimed_waits VK_GUARDED_BY(m) = 0;
	// While the running task keeps the CPU and nothing else becomes runnable, no
	// user thread comes out, no waiter and no untimed wait appears: the earliest
	// sleeper or waiter target, as runs_alone_until last found it (0: not known).
	// Cleared where any of those changes, so a task's run of lone sleeps tests
	// two numbers instead of the whole state.
	std::uint64_t alone_until VK_GUARDED_BY(m) = 0;
	std::uint64_t next_task_id VK_GUARDED_BY(m) = 1;
	Task softirq;
	int next_pid VK_GUARDED_BY(m) = 10;
	int next_worker VK_GUARDED_BY(m) = 1;
	std::mt19937_64 preempt_rng VK_GUARDED_BY(m); // seeded preemption, when opts.preempt_seed is set
	std::uint64_t preemptions VK_GUARDED_BY(m) = 0;

	std::thread idle; // real time only
	CpuCondition idle_cv;
	// What the idle thread sleeps until (max: no deadline), while it sleeps.
	std::optional<std::uint64_t> idle_until VK_GUARDED_BY(m);
	bool stopping VK_GUARDED_BY(m) = false;
};

inline void not_alone(Sched &s) VK_REQUIRES(s.m) { s.alone_until = 0; }

inline void note_waiters(Sched &s) VK_REQUIRES(s.m)
{
	not_alone(s);
	s.waiters_first_ns = s.waiters_first_gen = UINT64_MAX;
	for (const UserWaiter *w : s.waiters) {
		s.waiters_first_ns = std::min(s.waiters_first_ns, w->target_ns);
		s.waiters_first_gen = std::min(s.waiters_first_gen, w->min_gen);
	}
}

extern Sched *booted_cpu; // the booted kernel's CPU; null before boot and after shutdown
[[gnu::tls_model("initial-exec")]] extern constinit thread_local bool tl_user;     // the thread is a registered user thread

struct WaitQueue::Impl {
	std::vector<Task *> waiters;
	// Whether waiters holds any; changed with the CPU lock held, read without it
	// by the CPU's holder (wake_all).
	std::atomic<bool> any{false};
	void noted() { any.store(!waiters.empty(), std::memory_order_relaxed); }
};

// The real clock scaled by the boot options' speed, plus the idle time jumped over.
std::uint64_t real_clock_ns(const Sched &s);
// Inline: read several times by every sleep and transfer.
inline std::uint64_t clock_ns(const Sched &s)
{
	return s.opts.clock == Clock::Virtual ? s.vclock_ns.load(std::memory_order_relaxed) : real_clock_ns(s);
}
void set_comm(task_struct &ts, std::string_view comm);
void wake(Sched &s, Task *t, Wake why) VK_REQUIRES(s.m);
// Hands the CPU to the next runnable task, doing the idle work on the way. Called
// by a thread that does not hold the CPU.
void dispatch(Sched &s) VK_REQUIRES(s.m);
// Whether the CPU went to a kernel thread that no host thread runs yet.
inline bool fiber_due(const Sched &s) VK_REQUIRES(s.m)
{
	return s.running && s.running->fiber && !s.running->on_host;
}
void run_due_fibers(Sched &s) VK_REQUIRES(s.m);
// After a dispatch on a host thread that is not itself running a kernel thread:
// runs the kernel threads the CPU goes to on this host thread, until it goes to a
// task bound to a host thread, or to none. Inline: every kernel exit passes here,
// and mostly the CPU went to no kernel thread.
inline void run_fibers(Sched &s, CpuUniqueLock &) VK_REQUIRES(s.m)
{
	if (fiber_due(s))
		run_due_fibers(s);
}
// Real time: waits for the host clock to reach each next deadline.
void idle_main(Sched &s) VK_EXCLUDES(s.m);
inline bool task_signal_pending(const Task *t)
{
	return t && t->pstate && t->pstate->signal.load(std::memory_order_acquire);
}
inline bool seeded(const Sched &s) { return s.opts.preempt_seed && s.opts.clock == Clock::Virtual; }

// Whether a wait without a time limit reaches the hung task limit by deadline.
bool hang_due_by(const Sched &s, std::uint64_t deadline) VK_REQUIRES(s.m);

// The whole test of runs_alone_until, out of line; notes alone_until when the
// rest of the state lets it stand.
[[gnu::noinline]] bool runs_alone_slow(Sched &s, std::uint64_t deadline) VK_REQUIRES(s.m);

// In virtual time (the caller has checked), whether the running task t, about
// to sleep until deadline, would be the next to run with nothing else happening
// before: nothing else is runnable or falls due by then, no user thread runs or
// is to be released, and no wait reaches the hung task limit. The idle work
// would then only step the clock to the deadline and pick t again.
inline bool runs_alone_until(Sched &s, const Task *t, std::uint64_t deadline) VK_REQUIRES(s.m)
{
	if (s.running != t || deadline <= s.vclock_ns.load(std::memory_order_relaxed))
		return false;
	if (deadline < s.alone_until && deadline < timers::first_expiry_ns)
		return true;
	return runs_alone_slow(s, deadline);
}

// What dispatch would do for a task that runs alone until deadline, without the
// hand-over: one clock step, one pick (the seed's too, so a seed makes the same
// choices either way).
inline void step_alone(Sched &s, std::uint64_t deadline) VK_REQUIRES(s.m)
{
	s.vclock_ns.store(deadline, std::memory_order_relaxed);
	s.gen += 2;
	if (s.opts.preempt_seed) // seeded: in virtual time, as here
		(void)s.preempt_rng();
}

// The common case of a timed sleep of the running task t (not atomic) in
// virtual time (the caller has checked the clock), inlined into the sleeps of
// every transfer and poll: when t runs alone until deadline (and, interruptible,
// has no signal pending), the clock steps there in one hold of the lock. False:
// nothing changed; the caller sleeps as usual.
[[gnu::always_inline]] inline bool sleep_alone(Sched &s, Task *t, std::uint64_t deadline, bool interruptible)
	VK_EXCLUDES(s.m)
{
	CpuGuard lk(s.m);
	if ((interruptible && task_signal_pending(t)) || !runs_alone_until(s, t, deadline))
		return false;
	step_alone(s, deadline);
	return true;
}

// Inline: every sleep and every jiffies read passes here.
inline std::uint64_t now_tick() { return booted_cpu ? clock_ns(*booted_cpu) / ns_per_tick : 0; }
[[noreturn]] void no_kernel_booted();
// The booted kernel's, or abort.
inline Sched &sched()
{
	if (!booted_cpu) [[unlikely]]
		no_kernel_booted();
	return *booted_cpu;
}

// process_due's work when something is due at now.
[[gnu::noinline]] std::uint64_t run_due_work(Sched &s, std::uint64_t now) VK_REQUIRES(s.m);
// Wakes the sleepers that are due and runs the due timers as the softirq, on the
// calling thread. Called with the lock held and the CPU free; the timers run
// without it (the caller's lock object keeps owning it, taken back before return).
// Returns the clock as it is now: the reading it went by when it kept the lock
// throughout (nothing changed the clock since), else a new one. Inline: every
// kernel entry and exit passes here, and mostly nothing is due.
[[gnu::always_inline]] inline std::uint64_t process_due(Sched &s) VK_REQUIRES(s.m)
{
	const std::uint64_t now = clock_ns(s);
	if ((s.sleepers.empty() || s.sleepers.begin()->first.first > now) && timers::first_expiry_ns > now)
		return now;
	return run_due_work(s, now);
}
inline void give_cpu(Sched &s, Task *t) VK_REQUIRES(s.m)
{
	t->run = Task::Run::Running;
	s.running = t;
	++s.gen;
	not_alone(s);
}
// After t gave the CPU up and dispatched: returns once t holds it again. A kernel
// thread suspends back to the host thread that ran it; a task bound to a host
// thread first runs the kernel threads the CPU went to, then waits for its turn.
void await_cpu(Sched &s, CpuUniqueLock &lk, Task *t) VK_REQUIRES(s.m);

} // namespace vk::detail
