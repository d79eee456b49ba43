// The scheduler's own view of tasks, shared by its parts (timers, work queues,
// mutexes, sleeps). Not for the other kernel parts: they use sched.hpp.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
#include "cpu_lock.hpp"
#include "fiber.hpp"
#include "sched.hpp"
#include "linux/sched.h"
#include "linux/uaccess.h"
// The module-facing macros would clash with host code (std::reverse_iterator::current).
#undef current
#undef might_sleep
#undef set_current_state
#undef __set_current_state

struct mutex;

namespace vk::detail {

using SleepKey = std::pair<std::uint64_t, std::uint64_t>; // deadline ns, sequence

enum class Wake { Woken, TimedOut, Signal, Aborted };

struct Task;
using TaskList = std::list<Task *>;

// A thread's process task is renewed field by field for its next entry
// (renew, task.cpp): a field added here is reset there too.
struct Task {
	enum class Kind { Process, Softirq, Worker };
	enum class Run { Running, Runnable, Blocked, Dead };

	Kind kind = Kind::Process;
	std::uint64_t id = 0; // creation order: reports and wake-ups never depend on addresses
	TaskList::iterator in_tasks; // its place in the CPU's task list while listed
	task_struct ts{};
	// A process task's: valid while it is listed (its entry holds the process).
	const Process *process = nullptr;
	const Process::State *pstate = nullptr;

	// Scheduler state, guarded by the scheduler lock.
	CpuCondition cv; // signalled when the task is given the CPU
	Run run = Run::Runnable;
	WaitQueue::Impl *wq = nullptr;
	std::optional<SleepKey> sleep;
	bool interruptible = false;
	bool abortable = true; // false for a worker's idle wait: never part of a hang
	std::string what;
	std::uint64_t blocked_since_ns = 0;
	Wake woke = Wake::Woken;

	// Kernel state, touched only while the task holds the CPU.
	bool comm_set = true; // ts.comm filled; a process's is filled when first asked for
	long state = TASK_RUNNING;
	int atomic = 0;
	mm_segment_t addr_limit = USER_DS; // get_fs()/set_fs()
	std::vector<struct mutex *> held; // in the order taken

	// Kernel threads only: they run as fibers on whichever host thread hands
	// them the CPU; on_host while one runs it (guarded by the scheduler lock).
	std::unique_ptr<Fiber> fiber;
	bool on_host = false;
};

std::string task_name(const Task *t); // "comm:pid"
// current->comm as a string; for any task, from any thread.
std::string comm_of(const Task *t);
// The task as the module sees it, its comm filled; on the task's own thread.
task_struct *task_view(Task *t);

// How a task waits: whether a signal ends the wait, and whether the hang check counts
// it (Idle: a worker waiting for work, never part of a hang; uninterruptible).
enum class WaitMode {
	Uninterruptible,
	Interruptible,
	Idle,
};

constexpr WaitMode wait_mode(bool interruptible)
{
	return interruptible ? WaitMode::Interruptible : WaitMode::Uninterruptible;
}

// Like wait_event, and for the scheduler's own waits.
Wake wait_internal(WaitQueue &wq, const std::function<bool()> &cond, std::optional<std::uint64_t> deadline_ns,
		   WaitMode mode, std::string_view what);
// A sleep that only the deadline (none: forever), a signal or the hang check ends.
Wake sleep_internal(std::optional<std::uint64_t> deadline_ns, WaitMode mode, std::string_view what);

// Starts a kernel thread (a worker). It runs body holding the CPU once scheduled;
// when body returns the task is dead and kthread_join() reaps it. pid 0 takes the
// next free one; the kernel's own early threads pass theirs.
Task *kthread_start(std::string comm, std::function<void()> body, int pid = 0);
void kthread_join(Task *t);

// Every live task, for reports.
std::vector<Task *> all_tasks();

// Ticks are 1 ms; now_tick() (cpu.hpp) reads the clock in ticks since boot.
constexpr std::uint64_t ns_per_tick = 1000000;

// A new kernel starts its wall clock from its boot options.
void wall_clock_reset();

// Name of a code address ("_WorkScheduler" or an address).
std::string symbol_name(const void *addr);

// The callers outside the kernel library, innermost first, for splat texts.
std::string call_trace();

// initial-exec: the library is linked, never loaded later, so the fast model
// serves it (a kernel call reads it several times).
// constinit: no dynamic initialisation, so a read from another file needs no init-wrapper check.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local Task *tl_current; // the task this thread runs, if any

// Reports a splat for a kernel call made outside any task; returns false then.
bool report_outside_task(const char *call);
// Inline: every kernel call passes here, and almost never fails.
inline bool require_task(const char *call) { return tl_current || report_outside_task(call); }

// Hooks of the scheduler's parts, called by the core.
namespace timers {
// The earliest armed timer's expiry in kernel ns, UINT64_MAX while none is armed:
// kept where the armed set changes, as every sleep looks at it.
extern std::uint64_t first_expiry_ns;
void run_due(std::uint64_t tick); // in softirq context
std::vector<std::string> shutdown();
} // namespace timers
namespace workqueues {
std::vector<std::string> shutdown(); // in a task: destroys what is left
}
namespace mutexes {
// Reports and drops what t holds (something).
void report_and_drop_held(Task *t, const std::function<std::string()> &where);
// The task returns to user space or its work item ended: reports and drops what it
// holds. where() names the moment, only called when there is something to report.
// Inline, and where made a function only then: every work item and timer ends here.
template <class Where> void release_held(Task *t, Where &&where)
{
	if (t && !t->held.empty())
		report_and_drop_held(t, where);
}
void reset();
} // namespace mutexes

} // namespace vk::detail
