// Tasks: the current one, process entry and exit, kernel threads.
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include "cpu.hpp"
#include "vk/splat.hpp"

namespace vk::detail {

Task *current_task() { return tl_current; }
task_struct *task_struct_of(Task *t) { return t ? task_view(t) : nullptr; }
const Process *current_process() { return tl_current ? tl_current->process : nullptr; }
bool in_atomic() { return tl_current && tl_current->atomic > 0; }

std::string comm_of(const Task *t)
{
	// A process's name is read from the process (its own thread may be filling
	// ts.comm just now), cut as ts.comm cuts it.
	if (t->kind != Task::Kind::Process || !t->process)
		return t->ts.comm;
	const std::string &c = t->process->comm();
	return std::string(c.data(), strnlen(c.data(), std::min(c.size(), sizeof t->ts.comm - 1)));
}

task_struct *task_view(Task *t)
{
	if (!t->comm_set) {
		set_comm(t->ts, t->process->comm());
		t->comm_set = true;
	}
	return &t->ts;
}

std::string task_name(const Task *t) { return comm_of(t) + ":" + std::to_string(t->ts.pid); }

void might_sleep(const char *where)
{
	Task *t = tl_current;
	if (!t || t->atomic == 0)
		return;
	report_splat("sleep-in-atomic", std::string("BUG: sleeping function called from invalid context at ") +
						where + "\nin_atomic(): 1, irqs_disabled(): 0, pid: " +
						std::to_string(t->ts.pid) + ", name: " + comm_of(t) + "\n" +
						call_trace());
}

bool report_outside_task(const char *call)
{
	report_splat("misuse", std::string("BUG: ") + call + " called outside the kernel (no current task)\n");
	return false;
}

std::vector<Task *> all_tasks()
{
	auto &s = sched();
	CpuGuard lk(s.m);
	std::vector<Task *> v(s.tasks.begin(), s.tasks.end());
	v.push_back(&s.softirq);
	return v;
}

Task *kthread_start(std::string comm, std::function<void()> body, int pid)
{
	auto &s = sched();
	auto *t = new Task;
	t->kind = Task::Kind::Worker;
	// Runs once a host thread hands it the CPU (run_fibers), which also set
	// tl_current; it ends holding nothing, with the CPU passed on. Made before
	// the task is queued, so no host thread can see it without its fiber.
	t->fiber = std::make_unique<Fiber>([&s, t, body = std::move(body)] {
		body();
		mutexes::release_held(t, [t] { return "kernel thread " + task_name(t) + " exits"; });
		CpuUniqueLock lk(s.m);
		t->run = Task::Run::Dead;
		s.tasks.erase(t->in_tasks);
		s.running = nullptr;
		dispatch(s);
	});
	CpuGuard lk(s.m);
	t->ts.pid = pid ? pid : s.next_pid++;
	if (comm.empty())
		comm = "kworker/0:" + std::to_string(s.next_worker++);
	set_comm(t->ts, comm);
	t->ts.vk_task = t;
	t->run = Task::Run::Runnable;
	t->id = s.next_task_id++;
	t->in_tasks = s.tasks.insert(s.tasks.end(), t);
	s.runq.push_back(t);
	not_alone(s);
	return t;
}

void kthread_join(Task *t)
{
	// The host thread that ran its end may still be switching back from it.
	auto &s = sched();
	for (;;) {
		{
			CpuGuard lk(s.m);
			if (!t->on_host)
				break;
		}
		std::this_thread::yield();
	}
	delete t;
}

// ---- process entry ------------------------------------------------------------

namespace {

// A place in the task list (a list of one, or empty), kept between two entries
// of one host thread: moved in and out without allocating.
using TaskSetNode = TaskList;

// Takes the CPU for a task whose thread has just entered the kernel (lock not
// held); its place in the task list is node's when there is one that holds one.
void enter(Sched &s, Task *t, bool leaves_user, TaskSetNode *node) VK_EXCLUDES(s.m)
{
	CpuUniqueLock lk(s.m);
	t->id = s.next_task_id++;
	// The newest task goes last in creation order.
	if (node && !node->empty()) {
		node->front() = t;
		s.tasks.splice(s.tasks.end(), *node);
	} else {
		s.tasks.push_back(t);
	}
	t->in_tasks = std::prev(s.tasks.end());
	if (leaves_user)
		--s.users_outside;
	t->run = Task::Run::Runnable;
	if (!s.running && s.runq.empty() && !seeded(s)) {
		// The CPU is free and nobody waits for it: what dispatch would do, without
		// queueing t. It does the idle work that is due, then picks t, the first in
		// the queue (a task that work wakes queues behind it).
		process_due(s);
		give_cpu(s, t);
	} else {
		s.runq.push_back(t);
		not_alone(s);
		dispatch(s);
		await_cpu(s, lk, t);
	}
	tl_current = t;
}

// Gives the CPU up for good: the task ends or returns to user space (lock not
// held); its place in the task list goes to node, or is freed without one.
void leave(Sched &s, Task *t, bool returns_to_user, TaskSetNode *node) VK_EXCLUDES(s.m)
{
	CpuUniqueLock lk(s.m);
	assert(s.running == t);
	t->run = Task::Run::Dead;
	if (node)
		node->splice(node->end(), s.tasks, t->in_tasks);
	else
		s.tasks.erase(t->in_tasks);
	if (returns_to_user)
		++s.users_outside;
	s.running = nullptr;
	dispatch(s);
	run_fibers(s, lk);
	tl_current = nullptr;
}

// Set once the thread's spare task is gone: an exiting program runs its
// thread-local destructors before its static ones, which may still enter the
// kernel (they then allocate as before).
[[gnu::tls_model("initial-exec")]] constinit thread_local bool spare_gone = false;

// A host thread enters the kernel for every call it makes: the task of its last
// entry and that task's place in the task list are kept for the next one, so an
// entry allocates nothing.
struct SpareTask;
// The thread's spare once it is in use, so that later entries skip the
// thread-local's first-use check; null before and once it is gone.
[[gnu::tls_model("initial-exec")]] constinit thread_local SpareTask *tl_spare = nullptr;
struct SpareTask {
	~SpareTask()
	{
		tl_spare = nullptr;
		spare_gone = true;
	}
	std::unique_ptr<Task> task;
	TaskSetNode node;
};
thread_local SpareTask spare;

// The task of a thread's last entry as a new one for its next, keeping what it
// owns (its condition, its room for the mutexes it takes). The entry and enter
// set the rest (kind, process, name, pid, id, run state, place in the list).
void renew(Task *t)
{
	t->ts = task_struct{};
	t->wq = nullptr;
	t->sleep.reset();
	t->interruptible = false;
	t->abortable = true;
	t->what.clear();
	t->blocked_since_ns = 0;
	t->woke = Wake::Woken;
	t->state = TASK_RUNNING;
	t->atomic = 0;
	t->addr_limit = USER_DS;
	t->held.clear();
}

SpareTask *thread_spare()
{
	if (SpareTask *sp = tl_spare)
		return sp;
	if (spare_gone)
		return nullptr;
	return tl_spare = &spare;
}

} // namespace

ProcessEntry::ProcessEntry(const Process &p) : outermost_(tl_current == nullptr)
{
	if (!outermost_)
		return;
	auto &s = sched();
	SpareTask *sp = thread_spare();
	Task *t = sp ? sp->task.release() : nullptr;
	if (t)
		renew(t);
	else
		t = new Task;
	t->kind = Task::Kind::Process;
	t->process = &p;
	t->pstate = p.state().get();
	// A name that has to be looked up is looked up when asked for (task_view).
	t->comm_set = !p.state()->comm_source;
	if (t->comm_set)
		set_comm(t->ts, p.comm());
	t->ts.pid = p.pid();
	t->ts.vk_task = t;
	enter(s, t, tl_user, sp ? &sp->node : nullptr);
}

ProcessEntry::~ProcessEntry()
{
	if (!outermost_)
		return;
	Task *t = tl_current;
	mutexes::release_held(t, [] { return std::string("returning to user space"); });
	SpareTask *sp = thread_spare();
	if (!sp) {
		leave(*booted_cpu, t, tl_user, nullptr);
		delete t;
		return;
	}
	leave(*booted_cpu, t, tl_user, &sp->node);
	sp->task.reset(t);
}

} // namespace vk::detail
