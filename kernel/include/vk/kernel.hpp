// Booting the emulated kernel, its clocks, user threads and processes.
//
// The kernel runs its tasks (the loading or reading process, the timer softirq,
// each work queue's worker) on real threads, but only one of them holds the
// emulated CPU at a time, as on the single-processor target. A task gives the CPU
// up when it blocks in a kernel primitive. In virtual time the clock stands still
// while any task is runnable or any user thread runs user code, and jumps to the
// next deadline when everything waits; in real time it follows the host's
// monotonic clock.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace vk {

enum class Clock { Virtual, Real };

struct BootOptions {
	Clock clock = Clock::Virtual;
	// The system wall clock at boot, seconds since 1970 (2026-01-01T00:00:00Z).
	std::int64_t wall_clock_start = 1767225600;
	// Start the wall clock from the host's instead (the interactive board may).
	bool wall_clock_from_host = false;
	// Non-zero: at kernel-call boundaries (mutex_lock, sleeps, queue_work, sysfs
	// handler entry) the running task may also give the CPU to another runnable
	// one, in a pseudo-random order that this seed fixes (virtual time only).
	std::uint64_t preempt_seed = 0;
	// Real clock only: the kernel's clock runs this many times as fast as the
	// host's (timers, sleeps, jiffies, the wall clock and the board's own clocks).
	double speed = 1;
	// Real clock only: when every task waits, the clock jumps to the next deadline
	// instead of waiting for the host's clock to get there (as fast as the host
	// can run the kernel). Time spent running still counts at speed.
	bool skip_idle = false;
	// mod_timer and add_timer round a timer's expiry up by up to 1/256 of its delay
	// (a 1000-tick timer fires 1 to 3 ticks late), as 4.4's timer slack does, so that
	// nothing comes to depend on exact expiries. Off: timers fire on the tick asked for.
	bool timer_slack = true;
};

// One booted kernel per process at a time. The constructing thread becomes a user
// thread. The destructor stops the kernel's own tasks; what is still registered
// then (kobjects, devices, timers) is reported as a splat.
class Kernel {
public:
	explicit Kernel(BootOptions options = {});
	~Kernel();
	Kernel(const Kernel &) = delete;
	Kernel &operator=(const Kernel &) = delete;

	static bool booted();
	Clock clock() const;
};

// Time since boot on the kernel's clock.
std::uint64_t now_ns();
// The tick counter as the module sees it (32-bit, wrapping).
unsigned long jiffies_now();
// Ticks since boot, never wrapping (for tests and logs).
std::uint64_t ticks_since_boot();
// The system wall clock in nanoseconds since 1970 (what ktime_get_real_seconds
// shows the module), and setting it as settimeofday from user space would:
// 0, or -EINVAL before 1970 or before boot.
std::int64_t wall_clock_ns();
int set_wall_clock_ns(std::int64_t ns);
// How often a seeded preemption point (BootOptions::preempt_seed) gave the CPU up.
std::uint64_t preemptions();

// Called from a user thread outside the kernel: lets the kernel run for d. In
// virtual time this returns once the clock has advanced by d and every task that
// became runnable up to then has run to its next wait.
void run_for(std::chrono::nanoseconds d);
void run_ticks(std::uint64_t ticks);
// Lets the kernel run until pred() holds or limit passes. Returns pred(). pred()
// runs on the calling thread after the kernel went idle or its clock stepped, while
// the kernel may go on running: wait for a state that stays, not a passing one.
bool run_until(const std::function<bool()> &pred, std::chrono::nanoseconds limit);

// For device models: the current task is busy for d (an SPI transfer on the wire).
// In virtual time the task sleeps uninterruptibly until the clock has moved by d;
// timers that fall due meanwhile run. In real time it returns at once.
void consume_time(std::chrono::nanoseconds d);

// A host thread that runs user code on the emulated CPU. While such a thread is
// outside the kernel, virtual time stands still. The booting thread is one; other
// test threads that call into the kernel create their own.
class UserThread {
public:
	UserThread();
	~UserThread();
	UserThread(const UserThread &) = delete;
	UserThread &operator=(const UserThread &) = delete;

private:
	bool owns_ = false; // false when the thread was registered already
};

// This host thread's hook for the moment it is about to wait in the kernel (for
// the CPU, or asleep until a wake-up or a time), so that a server can have
// another thread take in requests meanwhile. It runs with the CPU's lock held:
// it must not block or take a lock (an atomic and a futex wake are fine).
// nullptr removes it.
using BlockHook = void (*)(void *arg);
void set_block_hook(BlockHook hook, void *arg);

// A host thread that is a UserThread from before it starts, so virtual time cannot
// run ahead of it: the way for a test to call into the kernel from several threads.
class UserThreadRunner {
public:
	explicit UserThreadRunner(std::function<void()> body);
	~UserThreadRunner(); // join()
	// Lets the kernel run (as run_until) until body has returned, then joins.
	void join();
	UserThreadRunner(const UserThreadRunner &) = delete;
	UserThreadRunner &operator=(const UserThreadRunner &) = delete;

	struct Impl;

private:
	std::unique_ptr<Impl> impl_;
};

struct Cred {
	uid_t uid = 0;
	gid_t gid = 0;
};

// The identity a user-space caller enters the kernel with: current->comm and
// current->pid, its credentials, and a pending-signal mark.
class Process {
public:
	Process(std::string comm, pid_t pid, Cred cred = {});
	// The command name asked of comm_of(pid) when first needed (the module's
	// current, a report), at most once: most calls never need it, and finding
	// it (reading /proc) would cost more than the call itself.
	using CommSource = std::string (*)(pid_t pid);
	Process(CommSource comm_of, pid_t pid, Cred cred = {});
	const std::string &comm() const;
	pid_t pid() const;
	const Cred &cred() const;
	// A signal stays pending until cleared, as for a process that ignores it.
	void raise_signal() const;
	void clear_signal() const;
	bool signal_pending() const;

	struct State;
	const std::shared_ptr<State> &state() const { return state_; }

private:
	std::shared_ptr<State> state_;
};

} // namespace vk
