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
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <execinfo.h>
#include <mutex>
#include <set>
#include "linux/errno.h"
#include "log.hpp"
#include "task.hpp"
#include "vk/log.hpp"
#include "vk/splat.hpp"

namespace vk {

struct Process::State {
	std::string comm;
	pid_t pid;
	Cred cred;
	std::atomic<bool> signal{false};
};

} // namespace vk

namespace vk::detail {
namespace {

// A user thread waiting in run_for/run_until.
struct UserWaiter {
	std::uint64_t target_ns;
	std::uint64_t min_gen; // released at an idle point once gen reaches this
	bool counts_user;
	bool released = false;
	std::condition_variable cv;
};

struct ByCreation {
	bool operator()(const Task *a, const Task *b) const { return a->id < b->id; }
};

struct Sched {
	BootOptions opts;
	std::chrono::steady_clock::time_point boot_host = std::chrono::steady_clock::now();

	std::mutex m;
	std::atomic<std::uint64_t> vclock_ns{0};
	Task *running = nullptr;
	std::deque<Task *> runq;
	std::map<SleepKey, Task *> sleepers;
	std::uint64_t seq = 0;
	std::vector<UserWaiter *> waiters;
	int users_outside = 0; // registered user threads running user code
	std::uint64_t gen = 0; // counts dispatches and clock steps
	std::set<Task *, ByCreation> tasks;
	std::uint64_t next_task_id = 1;
	Task softirq;
	int next_pid = 10;
	int next_worker = 1;

	std::thread idle; // real time only
	std::condition_variable idle_cv;
	bool stopping = false;
};

Sched *g = nullptr;
thread_local Task *tl_current = nullptr;
thread_local bool tl_user = false;

std::uint64_t clock_ns(const Sched &s)
{
	if (s.opts.clock == Clock::Virtual)
		return s.vclock_ns.load(std::memory_order_relaxed);
	return static_cast<std::uint64_t>(
		std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - s.boot_host)
			.count());
}

void set_comm(task_struct &ts, std::string_view comm)
{
	std::memset(ts.comm, 0, sizeof ts.comm);
	std::memcpy(ts.comm, comm.data(), std::min(comm.size(), sizeof ts.comm - 1));
}

void make_runnable(Sched &s, Task *t, Wake why)
{
	if (t->run != Task::Run::Blocked)
		return;
	t->woke = why;
	t->run = Task::Run::Runnable;
	if (t->sleep) {
		s.sleepers.erase(*t->sleep);
		t->sleep.reset();
	}
	s.runq.push_back(t);
}

} // namespace

struct WaitQueue::Impl {
	std::vector<Task *> waiters;
};

namespace {

void unlink_from_wq(Task *t)
{
	if (!t->wq)
		return;
	auto &v = t->wq->waiters;
	v.erase(std::remove(v.begin(), v.end(), t), v.end());
	t->wq = nullptr;
}

void wake(Sched &s, Task *t, Wake why)
{
	unlink_from_wq(t);
	make_runnable(s, t, why);
}

// Wakes the sleepers that are due and runs the due timers as the softirq, on the
// calling thread. Called with the lock held and the CPU free.
void process_due(Sched &s, std::unique_lock<std::mutex> &lk)
{
	std::uint64_t now = clock_ns(s);
	while (!s.sleepers.empty() && s.sleepers.begin()->first.first <= now)
		wake(s, s.sleepers.begin()->second, Wake::TimedOut);
	auto t = timers::next_tick();
	if (!t || *t * ns_per_tick > now)
		return;
	s.running = &s.softirq;
	++s.gen;
	lk.unlock();
	Task *saved = tl_current;
	tl_current = &s.softirq;
	timers::run_due(now / ns_per_tick);
	tl_current = saved;
	lk.lock();
	s.running = nullptr;
}

void release_waiters(Sched &s)
{
	std::uint64_t now = clock_ns(s);
	auto it = std::remove_if(s.waiters.begin(), s.waiters.end(), [&](UserWaiter *w) {
		if (now < w->target_ns && s.gen < w->min_gen)
			return false;
		w->released = true;
		if (w->counts_user)
			++s.users_outside;
		w->cv.notify_one();
		return true;
	});
	s.waiters.erase(it, s.waiters.end());
}

// As the kernel's hung task detector: an uninterruptible wait without a time limit
// that lasts this long is reported.
constexpr std::uint64_t hung_task_ns = 120ull * 1000 * ns_per_tick;

bool hung_candidate(const Task *t)
{
	return t->run == Task::Run::Blocked && t->abortable && !t->interruptible && !t->sleep;
}

// Reports and aborts the waits that have reached the hung task limit.
bool abort_hung_tasks(Sched &s)
{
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

std::optional<std::uint64_t> next_deadline(Sched &s)
{
	std::optional<std::uint64_t> next;
	auto consider = [&](std::uint64_t d) {
		if (!next || d < *next)
			next = d;
	};
	if (!s.sleepers.empty())
		consider(s.sleepers.begin()->first.first);
	if (auto t = timers::next_tick())
		consider(*t * ns_per_tick);
	for (auto *w : s.waiters)
		consider(w->target_ns);
	if (next) // a wait can only hang while something else still happens
		for (Task *t : s.tasks)
			if (hung_candidate(t))
				consider(t->blocked_since_ns + hung_task_ns);
	return next;
}

// Every task waits and nothing will ever wake one: report who waits for what and
// abort those waits, so that the run ends with a splat instead of hanging.
bool resolve_hang(Sched &s)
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

// Hands the CPU to the next runnable task, doing the idle work on the way. Called
// with the lock held by a thread that does not hold the CPU.
void dispatch(Sched &s, std::unique_lock<std::mutex> &lk)
{
	for (;;) {
		if (s.running)
			return;
		process_due(s, lk);
		if (s.running)
			return;
		if (!s.runq.empty()) {
			Task *t = s.runq.front();
			s.runq.pop_front();
			t->run = Task::Run::Running;
			s.running = t;
			++s.gen;
			t->cv.notify_one();
			return;
		}
		release_waiters(s);
		if (s.opts.clock == Clock::Real) {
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

void idle_main(Sched &s)
{
	std::unique_lock lk(s.m);
	while (!s.stopping) {
		dispatch(s, lk);
		auto next = s.running ? std::nullopt : next_deadline(s);
		if (next)
			s.idle_cv.wait_until(lk, s.boot_host + std::chrono::nanoseconds(*next));
		else
			s.idle_cv.wait(lk);
	}
}

// Gives the CPU up and blocks the current task until it is woken and scheduled.
Wake block(Sched &s, Task *t, WaitQueue::Impl *wq, std::optional<std::uint64_t> deadline, bool interruptible,
	   bool abortable, std::string what)
{
	std::unique_lock lk(s.m);
	if (interruptible && task_signal_pending(t))
		return Wake::Signal;
	t->run = Task::Run::Blocked;
	t->interruptible = interruptible;
	t->abortable = abortable;
	t->what = std::move(what);
	t->woke = Wake::Woken;
	t->blocked_since_ns = clock_ns(s);
	if (wq) {
		t->wq = wq;
		wq->waiters.push_back(t);
	}
	if (deadline) {
		t->sleep = SleepKey{*deadline, s.seq++};
		s.sleepers.emplace(*t->sleep, t);
	}
	s.running = nullptr;
	dispatch(s, lk);
	t->cv.wait(lk, [&] { return s.running == t; });
	return t->woke;
}

Sched &sched()
{
	if (!g) {
		std::fputs("vkernel: kernel call before the kernel was booted\n", stderr);
		std::abort();
	}
	return *g;
}

// Takes the CPU for a task whose thread has just entered the kernel.
void enter(Sched &s, Task *t, bool leaves_user)
{
	std::unique_lock lk(s.m);
	t->id = s.next_task_id++;
	s.tasks.insert(t);
	if (leaves_user)
		--s.users_outside;
	t->run = Task::Run::Runnable;
	s.runq.push_back(t);
	dispatch(s, lk);
	t->cv.wait(lk, [&] { return s.running == t; });
	tl_current = t;
}

// Gives the CPU up for good (the task ends or returns to user space).
void leave(Sched &s, Task *t, bool returns_to_user)
{
	std::unique_lock lk(s.m);
	assert(s.running == t);
	t->run = Task::Run::Dead;
	s.tasks.erase(t);
	if (returns_to_user)
		++s.users_outside;
	s.running = nullptr;
	dispatch(s, lk);
	tl_current = nullptr;
}

} // namespace

// ---- tasks ----------------------------------------------------------------

Task *current_task() { return tl_current; }
task_struct *task_struct_of(Task *t) { return t ? &t->ts : nullptr; }
const Process *current_process() { return tl_current ? tl_current->process : nullptr; }
bool in_atomic() { return tl_current && tl_current->atomic > 0; }

std::string task_name(const Task *t) { return std::string(t->ts.comm) + ":" + std::to_string(t->ts.pid); }

bool task_signal_pending(const Task *t)
{
	return t && t->pstate && t->pstate->signal.load(std::memory_order_acquire);
}

void might_sleep(const char *where)
{
	Task *t = tl_current;
	if (!t || t->atomic == 0)
		return;
	report_splat("sleep-in-atomic", std::string("BUG: sleeping function called from invalid context at ") +
						where + "\nin_atomic(): 1, irqs_disabled(): 0, pid: " +
						std::to_string(t->ts.pid) + ", name: " + t->ts.comm + "\n" +
						call_trace());
}

bool require_task(const char *call)
{
	if (tl_current)
		return true;
	report_splat("misuse", std::string("BUG: ") + call + " called outside the kernel (no current task)\n");
	return false;
}

std::vector<Task *> all_tasks()
{
	auto &s = sched();
	std::lock_guard lk(s.m);
	std::vector<Task *> v(s.tasks.begin(), s.tasks.end());
	v.push_back(&s.softirq);
	return v;
}

std::string symbol_name(const void *addr)
{
	Dl_info info{};
	char buf[64];
	if (addr && dladdr(addr, &info)) {
		if (info.dli_sname && info.dli_saddr == addr)
			return info.dli_sname;
		if (info.dli_fname) { // a file-local function: object and offset, for addr2line
			std::string file = info.dli_fname;
			file = file.substr(file.find_last_of('/') + 1);
			std::snprintf(buf, sizeof buf, "+0x%zx",
				      static_cast<std::size_t>(static_cast<const char *>(addr) -
							       static_cast<const char *>(info.dli_fbase)));
			return file + buf;
		}
	}
	std::snprintf(buf, sizeof buf, "%p", addr);
	return buf;
}

std::string call_trace()
{
	void *frames[32];
	int n = backtrace(frames, 32);
	Dl_info self{};
	dladdr(reinterpret_cast<void *>(&call_trace), &self);
	std::string out = "Call Trace:\n";
	int shown = 0;
	for (int i = 1; i < n && shown < 6; ++i) {
		Dl_info info{};
		if (dladdr(frames[i], &info) && info.dli_fbase == self.dli_fbase)
			continue; // the kernel's own frames
		// Object and offset (for addr2line), and the nearest exported symbol.
		const char *pc = static_cast<const char *>(frames[i]) - 1; // inside the call
		std::string file = info.dli_fname ? info.dli_fname : "?";
		file = file.substr(file.find_last_of('/') + 1);
		char buf[96];
		std::snprintf(buf, sizeof buf, "+0x%zx",
			      static_cast<std::size_t>(pc - static_cast<const char *>(info.dli_fbase)));
		out += "  " + file + buf;
		if (info.dli_sname) {
			std::snprintf(buf, sizeof buf, "+0x%zx",
				      static_cast<std::size_t>(pc - static_cast<const char *>(info.dli_saddr)));
			out += std::string(" (") + info.dli_sname + buf + ")";
		}
		out += "\n";
		++shown;
	}
	return out;
}

Task *kthread_start(std::string comm, std::function<void()> body)
{
	auto &s = sched();
	auto *t = new Task;
	t->kind = Task::Kind::Worker;
	{
		std::lock_guard lk(s.m);
		t->ts.pid = s.next_pid++;
		if (comm.empty())
			comm = "kworker/0:" + std::to_string(s.next_worker++);
		set_comm(t->ts, comm);
		t->ts.vk_task = t;
		t->run = Task::Run::Runnable;
		t->id = s.next_task_id++;
		s.tasks.insert(t);
		s.runq.push_back(t);
	}
	t->thread = std::thread([&s, t, body = std::move(body)] {
		{
			std::unique_lock lk(s.m);
			t->cv.wait(lk, [&] { return s.running == t; });
		}
		tl_current = t;
		body();
		mutexes::release_held(t, "kernel thread " + task_name(t) + " exits");
		leave(s, t, false);
	});
	return t;
}

void kthread_join(Task *t)
{
	t->thread.join();
	delete t;
}

// ---- waiting ----------------------------------------------------------------

WaitQueue::WaitQueue() : impl_(new Impl) {}

WaitQueue::~WaitQueue()
{
	if (g) {
		std::lock_guard lk(g->m);
		for (Task *t : impl_->waiters)
			t->wq = nullptr;
	}
	delete impl_;
}

void WaitQueue::wake_all()
{
	auto &s = sched();
	std::unique_lock lk(s.m);
	auto waiters = std::move(impl_->waiters);
	impl_->waiters.clear();
	for (Task *t : waiters) {
		t->wq = nullptr;
		make_runnable(s, t, Wake::Woken);
	}
	// From a host thread outside the kernel the CPU may be idle: hand it on.
	if (!s.running && !waiters.empty())
		dispatch(s, lk);
}

Wake wait_internal(WaitQueue &wq, const std::function<bool()> &cond, std::optional<std::uint64_t> deadline_ns,
		   bool interruptible, bool abortable, std::string what)
{
	auto &s = sched();
	Task *t = tl_current;
	if (!require_task("wait_event"))
		return Wake::TimedOut;
	if (t->atomic) {
		might_sleep(what.c_str());
		return Wake::TimedOut;
	}
	for (;;) {
		if (cond())
			return Wake::Woken;
		if (interruptible && task_signal_pending(t))
			return Wake::Signal;
		if (deadline_ns && clock_ns(s) >= *deadline_ns)
			return Wake::TimedOut;
		if (block(s, t, wq.impl(), deadline_ns, interruptible, abortable, what) == Wake::Aborted)
			return Wake::Aborted;
	}
}

Wait wait_event(WaitQueue &wq, const std::function<bool()> &cond, std::optional<std::uint64_t> deadline_ns,
		bool interruptible, std::string_view what)
{
	switch (wait_internal(wq, cond, deadline_ns, interruptible, true, std::string(what))) {
	case Wake::Woken:
		return Wait::Done;
	case Wake::TimedOut:
		return Wait::TimedOut;
	default:
		return Wait::Interrupted;
	}
}

const BootOptions &boot_options() { return sched().opts; }

std::uint64_t now_tick() { return now_ns() / ns_per_tick; }

// ---- process entry ------------------------------------------------------------

ProcessEntry::ProcessEntry(const Process &p) : outermost_(tl_current == nullptr)
{
	if (!outermost_)
		return;
	auto &s = sched();
	auto *t = new Task;
	t->kind = Task::Kind::Process;
	t->process = &p;
	t->pstate = p.state();
	set_comm(t->ts, p.comm());
	t->ts.pid = p.pid();
	t->ts.vk_task = t;
	enter(s, t, tl_user);
}

ProcessEntry::~ProcessEntry()
{
	if (!outermost_)
		return;
	Task *t = tl_current;
	mutexes::release_held(t, "returning to user space");
	leave(*g, t, tl_user);
	delete t;
}

} // namespace vk::detail

// ---- host interface -------------------------------------------------------------

namespace vk {

using detail::g;

Kernel::Kernel(BootOptions options)
{
	if (g) {
		std::fputs("vkernel: a kernel is already booted in this process\n", stderr);
		std::abort();
	}
	auto *s = new detail::Sched;
	s->opts = options;
	s->softirq.kind = detail::Task::Kind::Softirq;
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
	g = s;
	detail::tl_user = true;
	s->users_outside = 1;
	if (options.clock == Clock::Real)
		s->idle = std::thread([s] { detail::idle_main(*s); });
	Process swapper("swapper/0", 0);
	detail::ProcessEntry e(swapper);
	detail::subsystems_boot();
}

Kernel::~Kernel()
{
	auto *s = g;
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
		std::unique_lock lk(s->m);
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
	if (s->idle.joinable())
		s->idle.join();
	detail::mutexes::reset();
	detail::tl_user = false;
	g = nullptr;
	delete s;
}

bool Kernel::booted() { return g != nullptr; }
Clock Kernel::clock() const { return g->opts.clock; }

std::uint64_t now_ns() { return g ? detail::clock_ns(*g) : 0; }
std::uint64_t ticks_since_boot() { return now_ns() / detail::ns_per_tick; }

namespace {

void wait_user(std::uint64_t target_ns, std::uint64_t min_gen)
{
	auto &s = detail::sched();
	if (detail::tl_current) {
		report_splat("misuse", "BUG: run_for/run_until called from inside the kernel\n");
		return;
	}
	std::unique_lock lk(s.m);
	detail::UserWaiter w{target_ns, min_gen, detail::tl_user, false, {}};
	s.waiters.push_back(&w);
	if (w.counts_user)
		--s.users_outside;
	detail::dispatch(s, lk);
	w.cv.wait(lk, [&] { return w.released; });
}

} // namespace

void run_for(std::chrono::nanoseconds d)
{
	auto &s = detail::sched();
	std::uint64_t target = now_ns() + static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
	(void)s;
	wait_user(target, ~std::uint64_t{0});
}

void run_ticks(std::uint64_t ticks) { run_for(std::chrono::milliseconds(ticks)); }

bool run_until(const std::function<bool()> &pred, std::chrono::nanoseconds limit)
{
	auto &s = detail::sched();
	std::uint64_t end = now_ns() + static_cast<std::uint64_t>(std::max<std::int64_t>(limit.count(), 0));
	for (;;) {
		if (pred())
			return true;
		if (now_ns() >= end)
			return false;
		std::uint64_t gen;
		{
			std::lock_guard lk(s.m);
			gen = s.gen;
		}
		wait_user(end, gen + 1);
	}
}

void consume_time(std::chrono::nanoseconds d)
{
	auto &s = detail::sched();
	if (s.opts.clock == Clock::Real || d.count() <= 0)
		return;
	if (!detail::tl_current) {
		run_for(d);
		return;
	}
	if (detail::tl_current->atomic)
		return; // busy in the softirq: the clock cannot move under it
	detail::WaitQueue never;
	std::uint64_t until = now_ns() + static_cast<std::uint64_t>(d.count());
	detail::wait_internal(never, [] { return false; }, until, false, true, "device transfer");
}

UserThread::UserThread()
{
	auto &s = detail::sched();
	std::lock_guard lk(s.m);
	if (detail::tl_user)
		return; // already registered (the booting thread, a UserThreadRunner)
	detail::tl_user = true;
	owns_ = true;
	++s.users_outside;
}

namespace {

void unregister_user()
{
	if (!g || !detail::tl_user)
		return;
	std::unique_lock lk(g->m);
	detail::tl_user = false;
	--g->users_outside;
	++g->gen; // run_until waiters test their predicates again
	detail::dispatch(*g, lk);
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
		std::lock_guard lk(s.m);
		++s.users_outside; // on behalf of the thread, until it unregisters
	}
	impl_->thread = std::thread([impl = impl_.get(), body = std::move(body)] {
		detail::tl_user = true;
		body();
		impl->done.store(true);
		unregister_user();
	});
}

void UserThreadRunner::join()
{
	if (!impl_->thread.joinable())
		return;
	if (g && !detail::tl_current)
		run_until([this] { return impl_->done.load(); }, std::chrono::hours(24 * 365));
	impl_->thread.join();
}

UserThreadRunner::~UserThreadRunner() { join(); }

Process::Process(std::string comm, pid_t pid, Cred cred) : state_(std::make_shared<State>())
{
	state_->comm = std::move(comm);
	state_->pid = pid;
	state_->cred = cred;
}

const std::string &Process::comm() const { return state_->comm; }
pid_t Process::pid() const { return state_->pid; }
const Cred &Process::cred() const { return state_->cred; }

void Process::raise_signal() const
{
	state_->signal.store(true, std::memory_order_release);
	if (!g)
		return;
	std::unique_lock lk(g->m);
	std::vector<detail::Task *> hit;
	for (auto *t : g->tasks)
		if (t->pstate == state_ && t->run == detail::Task::Run::Blocked && t->interruptible)
			hit.push_back(t);
	for (auto *t : hit)
		detail::wake(*g, t, detail::Wake::Signal);
	detail::dispatch(*g, lk);
}

void Process::clear_signal() const { state_->signal.store(false, std::memory_order_release); }
bool Process::signal_pending() const { return state_->signal.load(std::memory_order_acquire); }

} // namespace vk
