// The host interface: booting, clocks, letting the kernel run, user threads.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include "cpu.hpp"
#include "vk/log.hpp"
#include "vk/splat.hpp"

namespace vk {

using detail::booted_cpu;

Kernel::Kernel(BootOptions options)
{
	if (booted_cpu) {
		std::fputs("vkernel: a kernel is already booted in this process\n", stderr);
		std::abort();
	}
	auto *s = new detail::Sched;
	s->opts = options;
	s->softirq.kind = detail::Task::Kind::Softirq;
	// Permanently atomic: consume_time returns at once for it, and taking a mutex from it goes
	// through the might_sleep check.
	s->softirq.atomic = 1;
	s->softirq.ts.pid = 3;
	detail::set_comm(s->softirq.ts, "ksoftirqd/0");
	s->softirq.ts.vk_task = &s->softirq;
	s->softirq.run = detail::Task::Run::Blocked;
	s->softirq.abortable = false;
	s->softirq.what = "timer expiry";
	log::clear();
	detail::mutexes::reset();
	detail::wall_clock_reset();
	s->preempt_rng.seed(options.preempt_seed);
	// Both conditions must hold: a seed of 0, or any seed with the real clock, leaves seeded
	// preemption off.
	detail::preempt_seeded = options.preempt_seed && options.clock == Clock::Virtual;
	// Published before the swapper process is entered, since now_ns and the user thread code find
	// the scheduler through this pointer.
	booted_cpu = s;
	detail::tl_user = true;
	// The booting thread is the first registered user, matching tl_user above; a UserThread built
	// on it does not count it again.
	s->users_outside = 1;
	if (options.clock == Clock::Real)
		s->idle = std::thread([s] { detail::idle_main(*s); });
	Process swapper("swapper/0", 0);
	detail::ProcessEntry e(swapper);
	detail::subsystems_boot();
}

Kernel::~Kernel()
{
	auto *s = booted_cpu;
	{
		Process swapper("swapper/0", 0);
		detail::ProcessEntry e(swapper);
		std::vector<std::string> left = detail::subsystems_shutdown();
		for (auto &l : detail::workqueues::shutdown())
			left.push_back(std::move(l));
		for (auto &l : detail::timers::shutdown())
			left.push_back(std::move(l));
		if (!left.empty()) {
			std::string text = "Kernel shutdown: still registered:\n";
			for (auto &l : left)
				text += "  " + l + "\n";
			report_splat("leak-at-unload", text);
		}
	}
	{
		detail::CpuUniqueLock lk(s->m);
		s->stopping = true;
		s->idle_cv.notify_all();
		if (!s->tasks.empty()) {
			std::string text = "Kernel shutdown with tasks still in the kernel:\n";
			for (auto *t : s->tasks)
				text += "  " + detail::task_name(t) + "\n";
			lk.unlock();
			report_splat("misuse", text);
		}
	}
	// Joined only after the lock is released and before s is deleted, because the idle thread
	// works on *s. With the virtual clock no such thread was started.
	if (s->idle.joinable())
		s->idle.join();
	detail::mutexes::reset();
	detail::tl_user = false;
	detail::preempt_seeded = false;
	booted_cpu = nullptr;
	delete s;
}

bool Kernel::booted() { return booted_cpu != nullptr; }
Clock Kernel::clock() const { return booted_cpu->opts.clock; }

// Gives 0 with no kernel booted, so log records can be stamped then too.
std::uint64_t now_ns() { return booted_cpu ? detail::clock_ns(*booted_cpu) : 0; }
std::uint64_t ticks_since_boot() { return now_ns() / detail::ns_per_tick; }

std::uint64_t preemptions()
{
	auto &s = detail::sched();
	detail::CpuGuard lk(s.m);
	return s.preemptions;
}

namespace {

// Queues the calling host thread as a waiter and lends it to the kernel's fibers. The waiter lives
// on this stack while s.waiters holds its address, so the function may return only once released
// is set.
void wait_user(std::uint64_t target_ns, std::uint64_t min_gen)
{
	auto &s = detail::sched();
	if (detail::tl_current) {
		report_splat("misuse", "BUG: run_for/run_until called from inside the kernel\n");
		return;
	}
	detail::CpuUniqueLock lk(s.m);
	detail::UserWaiter w{target_ns, min_gen, detail::tl_user, false, {}};
	s.waiters.push_back(&w);
	detail::note_waiters(s);
	// An unregistered thread was never counted, so it must not lower the count.
	if (w.counts_user)
		--s.users_outside;
	detail::dispatch(s);
	detail::run_fibers(s, lk);
	// The predicate is tested before sleeping, so a release that came while this thread ran fibers
	// is not lost.
	lk.wait(w.cv, [&] { return w.released; });
}

} // namespace

void run_for(std::chrono::nanoseconds d)
{
	auto &s = detail::sched();
	std::uint64_t target = now_ns() + static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
	(void)s;
	// The largest generation is out of reach, so only the time ends this wait.
	wait_user(target, ~std::uint64_t{0});
}

void run_ticks(std::uint64_t ticks) { run_for(std::chrono::milliseconds(ticks)); }

bool run_until(const std::function<bool()> &pred, std::chrono::nanoseconds limit)
{
	auto &s = detail::sched();
	std::uint64_t end = now_ns() + static_cast<std::uint64_t>(std::max<std::int64_t>(limit.count(), 0));
	for (;;) {
		// Tested before the limit, so even a limit of 0 tries the predicate once, and success at
		// the deadline still counts.
		if (pred())
			return true;
		if (now_ns() >= end)
			return false;
		std::uint64_t gen;
		{
			detail::CpuGuard lk(s.m);
			gen = s.gen;
		}
		// Read at generation 7, this waits for generation 8 or the end time, then tests again.
		wait_user(end, gen + 1);
	}
}

void consume_time(std::chrono::nanoseconds d)
{
	auto &s = detail::sched();
	if (s.opts.clock == Clock::Real || d.count() <= 0)
		return;
	detail::Task *t = detail::tl_current;
	if (!t) {
		run_for(d);
		return;
	}
	if (t->atomic)
		return; // busy in the softirq: the clock cannot move under it
	// An absolute deadline, shared by both ways of sleeping: at clock 1000, a d of 500 gives 1500.
	std::uint64_t until = s.vclock_ns.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(d.count());
	if (!detail::sleep_alone(s, t, until, false))
		detail::sleep_internal(until, detail::WaitMode::Uninterruptible, "device transfer");
}

UserThread::UserThread()
{
	auto &s = detail::sched();
	detail::CpuGuard lk(s.m);
	if (detail::tl_user)
		return; // already registered (the booting thread, a UserThreadRunner)
	detail::tl_user = true;
	// Only the object that registered the thread unregisters it; a nested one leaves the
	// registration alone.
	owns_ = true;
	++s.users_outside;
	detail::not_alone(s);
}

namespace {

void unregister_user()
{
	if (!booted_cpu || !detail::tl_user)
		return;
	detail::CpuUniqueLock lk(booted_cpu->m);
	detail::tl_user = false;
	--booted_cpu->users_outside;
	++booted_cpu->gen; // run_until waiters test their predicates again
	detail::dispatch(*booted_cpu);
	detail::run_fibers(*booted_cpu, lk);
}

} // namespace

UserThread::~UserThread()
{
	if (owns_)
		unregister_user();
}

struct UserThreadRunner::Impl {
	std::atomic<bool> done{false};
	std::thread thread;
};

UserThreadRunner::UserThreadRunner(std::function<void()> body) : impl_(std::make_unique<Impl>())
{
	auto &s = detail::sched();
	{
		detail::CpuGuard lk(s.m);
		++s.users_outside; // on behalf of the thread, until it unregisters
		detail::not_alone(s);
	}
	impl_->thread = std::thread([impl = impl_.get(), body = std::move(body)] {
		// Set without raising users_outside, which the constructor already did.
		detail::tl_user = true;
		body();
		// Must precede unregister_user, whose generation bump makes join's run_until test done
		// again.
		impl->done.store(true);
		unregister_user();
	});
}

void UserThreadRunner::join()
{
	if (!impl_->thread.joinable())
		return;
	// Waiting through run_until lets the kernel run while the body finishes. Inside a task
	// wait_user would refuse, so only the plain join is left.
	if (booted_cpu && !detail::tl_current)
		run_until([this] { return impl_->done.load(); }, std::chrono::hours(24 * 365));
	impl_->thread.join();
}

UserThreadRunner::~UserThreadRunner() { join(); }

} // namespace vk
