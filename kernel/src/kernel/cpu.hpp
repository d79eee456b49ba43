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
#include <set>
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

struct ByCreation {
	bool operator()(const Task *a, const Task *b) const { return a->id < b->id; }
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
	std::uint64_t seq VK_GUARDED_BY(m) = 0;
	std::vector<UserWaiter *> waiters VK_GUARDED_BY(m);
	// Their earliest target and least min_gen (UINT64_MAX: none), kept by
	// note_waiters where the list changes: every sleep compares with them.
	std::uint64_t waiters_first_ns VK_GUARDED_BY(m) = UINT64_MAX;
	std::uint64_t waiters_first_gen VK_GUARDED_BY(m) = UINT64_MAX;
	int users_outside VK_GUARDED_BY(m) = 0; // registered user threads running user code
	std::uint64_t gen VK_GUARDED_BY(m) = 0; // counts dispatches and clock steps
	std::set<Task *, ByCreation> tasks VK_GUARDED_BY(m);
	// Tasks in a wait the hang check counts (hung_candidate): while there are none,
	// the checks need not look at every task each time a task sleeps.
	int untimed_waits VK_GUARDED_BY(m) = 0;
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

inline void note_waiters(Sched &s) VK_REQUIRES(s.m)
{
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
// After a dispatch on a host thread that is not itself running a kernel thread:
// runs the kernel threads the CPU goes to on this host thread, until it goes to a
// task bound to a host thread, or to none.
void run_fibers(Sched &s, CpuUniqueLock &lk) VK_REQUIRES(s.m);
// Real time: waits for the host clock to reach each next deadline.
void idle_main(Sched &s) VK_EXCLUDES(s.m);
// Inline: every sleep and every jiffies read passes here.
inline std::uint64_t now_tick() { return booted_cpu ? clock_ns(*booted_cpu) / ns_per_tick : 0; }
inline bool task_signal_pending(const Task *t)
{
	return t && t->pstate && t->pstate->signal.load(std::memory_order_acquire);
}
[[noreturn]] void no_kernel_booted();
// The booted kernel's, or abort.
inline Sched &sched()
{
	if (!booted_cpu) [[unlikely]]
		no_kernel_booted();
	return *booted_cpu;
}
// A place in the task set, kept between two entries of one host thread.
using TaskSetNode = decltype(Sched::tasks)::node_type;
// Takes the CPU for a task whose thread has just entered the kernel (lock not held);
// its place in the task set is node's when that holds one.
void enter(Sched &s, Task *t, bool leaves_user, TaskSetNode &node) VK_EXCLUDES(s.m);
// Gives the CPU up for good: the task ends or returns to user space (lock not held);
// its place in the task set goes to node.
void leave(Sched &s, Task *t, bool returns_to_user, TaskSetNode &node) VK_EXCLUDES(s.m);

} // namespace vk::detail
