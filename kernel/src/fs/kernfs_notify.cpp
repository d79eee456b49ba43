// kernfs's deferred change notification: sysfs_notify only queues the node, and one
// worker raises the event, wakes pollers and runs the notify hooks later, in process
// context. Notifications of a node that is still queued merge into one.
#include <deque>
#include <memory>

#include "sysfs_tree.hpp"
#include "task.hpp"

namespace vk::detail {
namespace {

// Touched only by the CPU holder.
struct NotifyWorker {
	std::deque<std::weak_ptr<Node>> queued; // a node removed meanwhile is skipped
	WaitQueue more;
	WaitQueue done;
	bool stopping = false;
	bool exited = false;
	Task *task = nullptr;
};

NotifyWorker *worker = nullptr;

// An early kernel thread's pid, below those the module's workers get.
constexpr int notify_worker_pid = 4;

void worker_main(NotifyWorker &w)
{
	for (;;) {
		wait_internal(
			w.more, [&w] { return !w.queued.empty() || w.stopping; }, std::nullopt, WaitMode::Idle,
			"kernfs notifications");
		if (w.queued.empty()) { // stopping
			w.exited = true;
			w.done.wake_all();
			return;
		}
		std::shared_ptr<Node> n = w.queued.front().lock();
		w.queued.pop_front();
		if (!n)
			continue;
		n->notify_queued = false;
		if (n->active)
			node_notify(*n);
	}
}

} // namespace

void node_notify_later(Node &n)
{
	if (!worker) { // no worker (before boot ended): deliver at once
		node_notify(n);
		return;
	}
	if (n.notify_queued)
		return;
	n.notify_queued = true;
	worker->queued.push_back(n.weak_from_this());
	worker->more.wake_all();
}

void notify_worker_start()
{
	worker = new NotifyWorker;
	worker->task = kthread_start("kworker/0:0", [w = worker] { worker_main(*w); }, notify_worker_pid);
}

void notify_worker_stop()
{
	if (!worker)
		return;
	NotifyWorker *w = worker;
	worker = nullptr;
	// What is still queued is delivered before the worker ends.
	w->stopping = true;
	w->more.wake_all();
	wait_internal(w->done, [w] { return w->exited; }, std::nullopt, WaitMode::Uninterruptible,
		      "the kernfs notify worker to end");
	kthread_join(w->task);
	delete w;
}

} // namespace vk::detail
