// Internal interface of the scheduler (the emulated CPU, tasks, waiting, clocks)
// for the rest of the kernel. Everything that touches kernel state runs in a task
// that holds the CPU, so kernel state needs no further locking; code on host
// threads outside the kernel (log readers, fault switches) uses its own locks.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "vk/kernel.hpp"

struct task_struct;
struct mutex;

namespace vk::detail {

struct Task;

// The task running on the calling thread, or null when the thread is not in the kernel.
Task *current_task();
task_struct *task_struct_of(Task *t);
// The process of a process-context task, else null (timer softirq, workers).
const Process *current_process();
bool in_atomic();
// Reports "BUG: sleeping function called from invalid context at <where>" when the
// current task is atomic.
void might_sleep(const char *where);

// The calling thread enters the kernel as the process's task (waiting for the CPU).
// Leaving checks that the task holds no mutex ("returning to user space") and gives
// the CPU up. Nested entries on one thread are allowed and count once.
class ProcessEntry {
public:
	explicit ProcessEntry(const Process &p);
	~ProcessEntry();
	ProcessEntry(const ProcessEntry &) = delete;
	ProcessEntry &operator=(const ProcessEntry &) = delete;

private:
	bool outermost_;
};

// Tasks block on a wait queue until woken and their condition holds.
class WaitQueue {
public:
	WaitQueue();
	~WaitQueue();
	WaitQueue(const WaitQueue &) = delete;
	WaitQueue &operator=(const WaitQueue &) = delete;
	// Makes every waiter runnable; each re-tests its condition. Allowed in atomic context.
	void wake_all();

	struct Impl;
	Impl *impl() { return impl_; }

private:
	Impl *impl_;
};

enum class Wait { Done, TimedOut, Interrupted };

// Blocks the current task (which must not be atomic) until cond() holds, the kernel
// clock reaches deadline_ns, or, when interruptible, its process has a signal
// pending. cond() runs with the CPU held. what says what the task waits for (the
// hang report lists it).
Wait wait_event(WaitQueue &wq, const std::function<bool()> &cond, std::optional<std::uint64_t> deadline_ns,
		bool interruptible, std::string_view what);

const BootOptions &boot_options();

// A kernel-call boundary: with a preemption seed, the current task may give the
// CPU to another runnable task here (not in atomic context). Inline: without a
// seed (preempt_seeded, set at boot) it does nothing.
extern bool preempt_seeded;
void preempt_switch_point();
inline void preempt_point()
{
	if (preempt_seeded)
		preempt_switch_point();
}

// The memory of a loaded module, for the unload checks.
struct AddressRange {
	std::uintptr_t begin = 0, end = 0;
	bool contains(const void *p) const
	{
		auto a = reinterpret_cast<std::uintptr_t>(p);
		return a >= begin && a < end;
	}
};

// Unload checks of the scheduler side. Each returns a description of what the
// module left behind and forgets it, so the object can be unmapped safely.
std::vector<std::string> disarm_timers_in(const AddressRange &module);
std::vector<std::string> forget_work_in(const AddressRange &module);
std::vector<std::string> forget_mutexes_in(const AddressRange &module);
// A mutex of the kernel's own goes away unlocked (mutex_destroy): its bookkeeping
// goes with it, so that short-lived mutexes leave nothing behind.
void forget_mutex(struct mutex *m);
// Work queues created since the mark and not destroyed (destroyed now, reported).
std::size_t workqueue_mark();
std::vector<std::string> destroy_workqueues_since(std::size_t mark);

// Hooks of the other kernel parts (sysfs, devices, log), run by Kernel's
// constructor and destructor on the booting thread.
void subsystems_boot();
std::vector<std::string> subsystems_shutdown(); // what was still registered

} // namespace vk::detail
