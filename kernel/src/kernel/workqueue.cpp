// Work queues with create_workqueue semantics on the single CPU: one worker task
// per queue runs the items one at a time in queue order.
#include <algorithm>
#include <cstdarg>
#include <deque>
#include <set>
#include "linux/workqueue.h"
#include "task.hpp"
#include "vk/faults.hpp"
#include "vk/splat.hpp"
#include "linux/kernel.h" // last: its min/max macros

// Queued items go to a kernel thread that runs them one by one in order. Queueing appends an item,
// marks it pending in bit 0 of its data and wakes the worker through more; after each item the
// worker wakes done, where flush, cancel and destroy wait for their own conditions. The state has
// no lock of its own, since only the task holding the CPU touches it. The live list decides
// whether a queue pointer may still be followed.
struct workqueue_struct {
	std::string name;
	std::size_t index; // creation order, for the unload check
	// Sequences rise from front to back, as items are only appended, so the front holds the oldest
	// one still queued.
	std::deque<std::pair<std::uint64_t, work_struct *>> items; // (sequence, item)
	std::uint64_t next_seq = 1;
	work_struct *running = nullptr;
	// Means something only while running is set; it is not cleared when the item ends.
	std::uint64_t running_seq = 0;
	bool stopping = false;
	bool exited = false;
	vk::detail::WaitQueue more; // the worker waits for items
	vk::detail::WaitQueue done; // flushers wait for items to end
	vk::detail::Task *worker = nullptr;
};

namespace vk::detail {
namespace {

// Touched only by the CPU holder.
std::vector<workqueue_struct *> live; // in creation order
std::size_t created = 0;

// Compares addresses without following wq, so a pointer to a destroyed queue can be passed.
bool is_live(const workqueue_struct *wq) { return std::find(live.begin(), live.end(), wq) != live.end(); }

// An item keeps vk_state after it has run, so it may name a queue destroyed since; that gives null
// here.
workqueue_struct *queue_of(const work_struct *w)
{
	auto *wq = static_cast<workqueue_struct *>(w->vk_state);
	return wq && is_live(wq) ? wq : nullptr;
}

std::string fn_name(const work_struct *w) { return symbol_name(reinterpret_cast<const void *>(w->func)); }

void worker_main(workqueue_struct *wq)
{
	Task *self = current_task();
	for (;;) {
		wait_internal(
			wq->more, [wq] { return !wq->items.empty() || wq->stopping; }, std::nullopt, WaitMode::Idle,
			"work on " + wq->name);
		// stopping ends the loop only once the queue is empty. A wait that ended with neither
		// items nor stopping starts over.
		if (wq->items.empty()) {
			if (wq->stopping)
				break;
			continue;
		}
		auto [seq, w] = wq->items.front();
		wq->items.pop_front();
		// Cleared before the call, so that the function can queue its own item again.
		w->data &= ~1UL;
		wq->running = w;
		wq->running_seq = seq;
		w->func(w);
		wq->running = nullptr;
		mutexes::release_held(self, [item = w] { return "ending work item " + fn_name(item); });
		wq->done.wake_all();
	}
	// Set while the worker still uses wq; destroy frees the queue only after joining the worker.
	wq->exited = true;
	wq->done.wake_all();
}

// True inside a work item's function, which runs on the worker itself. Waiting there for this
// queue's progress could never end.
bool running_here(const workqueue_struct *wq) { return current_task() == wq->worker; }

// Waits until pred holds; a wait aborted by the hang check is retried a few times
// (the abort also freed whatever the worker waited for).
bool wait_on(WaitQueue &wq, const std::function<bool()> &pred, const std::string &what)
{
	for (int tries = 0; tries < 8; ++tries)
		if (wait_internal(wq, pred, std::nullopt, WaitMode::Uninterruptible, what) != Wake::Aborted)
			return true;
	// The condition may have come true after the eighth abort, so it is tested once more.
	return pred();
}

void destroy(workqueue_struct *wq)
{
	// Drain: running items may still queue more (themselves).
	bool drained = wait_on(
		wq->done, [wq] { return wq->items.empty() && !wq->running; }, "work queue " + wq->name + " to drain");
	wq->stopping = true;
	wq->more.wake_all();
	bool ended = drained && wait_on(wq->done, [wq] { return wq->exited; }, "worker of " + wq->name + " to end");
	// Removed only after the drain, because queue_work refuses a queue that is not live and items
	// may requeue themselves until then.
	live.erase(std::remove(live.begin(), live.end(), wq), live.end());
	if (!ended) {
		// The worker is stuck for good (reported as hung): leave it and its queue.
		vk::report_splat("misuse", "BUG: worker of " + wq->name + " does not end; queue leaked\n");
		return;
	}
	kthread_join(wq->worker);
	delete wq;
}

} // namespace

namespace workqueues {

std::vector<std::string> shutdown() { return destroy_workqueues_since(0); }

} // namespace workqueues

// Drops the queued items whose struct or function lies in module, and describes each. One that is
// already running cannot be taken back and is only described.
std::vector<std::string> forget_work_in(const AddressRange &module)
{
	std::vector<std::string> left;
	for (auto *wq : live) {
		auto &items = wq->items;
		for (auto it = items.begin(); it != items.end();) {
			work_struct *w = it->second;
			if (module.contains(w) || module.contains(reinterpret_cast<const void *>(w->func))) {
				left.push_back("work " + fn_name(w) + " still queued on " + wq->name);
				w->data &= ~1UL;
				it = items.erase(it);
			} else {
				++it;
			}
		}
		if (wq->running && (module.contains(wq->running) || module.contains(reinterpret_cast<const void *>(wq->running->func))))
			left.push_back("work " + fn_name(wq->running) + " still running on " + wq->name);
	}
	return left;
}

// The count never goes down, so it is also the index of the next queue: with a mark of 2, queues 0
// and 1 are spared and 2 and later ones are destroyed.
std::size_t workqueue_mark() { return created; }

std::vector<std::string> destroy_workqueues_since(std::size_t mark)
{
	std::vector<std::string> left;
	std::vector<workqueue_struct *> victims;
	for (auto *wq : live)
		if (wq->index >= mark)
			victims.push_back(wq);
	// Works from a copy, since destroy erases from live and would break a loop over it.
	for (auto *wq : victims) {
		left.push_back("workqueue " + wq->name + " not destroyed");
		destroy(wq);
	}
	return left;
}

} // namespace vk::detail

using namespace vk::detail;

extern "C" {

workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	if (!require_task("alloc_workqueue"))
		return nullptr;
	if (vk::faults::check("create_workqueue") != 0)
		return nullptr;
	(void)flags; // one worker, items one at a time, whatever was asked
	(void)max_active;
	char name[64];
	va_list ap;
	va_start(ap, max_active);
	__vk_vsnprintf(name, sizeof name, fmt, ap);
	va_end(ap);
	auto *wq = new workqueue_struct;
	wq->name = name;
	wq->index = created++;
	live.push_back(wq);
	// The empty name makes kthread_start choose a numbered kworker name; the queue's own name
	// appears only in reports.
	wq->worker = kthread_start("", [wq] { worker_main(wq); });
	return wq;
}

void destroy_workqueue(workqueue_struct *wq)
{
	if (!require_task("destroy_workqueue"))
		return;
	if (!wq || !is_live(wq)) {
		vk::report_splat("misuse", "BUG: destroy_workqueue on a queue that does not exist\n");
		return;
	}
	if (running_here(wq)) {
		vk::report_splat("misuse", "BUG: destroy_workqueue of " + wq->name + " from its own work item\n");
		return;
	}
	destroy(wq);
}

void flush_workqueue(workqueue_struct *wq)
{
	if (!require_task("flush_workqueue") || !wq || !is_live(wq))
		return;
	if (running_here(wq)) {
		vk::report_splat("misuse", "BUG: flush_workqueue of " + wq->name + " from its own work item (deadlock)\n");
		return;
	}
	// Covers what was queued before the call: with next_seq at 4 the target is 3, so an item
	// queued later as 4 is not waited for. On a queue never used the target is 0 and the condition
	// holds at once.
	std::uint64_t target = wq->next_seq - 1;
	wait_on(
		wq->done,
		[wq, target] {
			bool queued = !wq->items.empty() && wq->items.front().first <= target;
			bool running = wq->running && wq->running_seq <= target;
			return !queued && !running;
		},
		"flush of " + wq->name);
}

bool queue_work(workqueue_struct *wq, work_struct *work)
{
	if (!require_task("queue_work"))
		return false;
	static const vk::faults::Site queue_work_point("queue_work"); // once a poll
	if (queue_work_point.check() != 0)
		return false;
	if (!wq || !is_live(wq)) {
		vk::report_splat("misuse", "BUG: queue_work on a queue that does not exist\n");
		return false;
	}
	preempt_point();
	// Tested after preempt_point, with nothing between test and set that could let another task
	// queue the item. The bit belongs to the item, so one pending on another queue is refused too.
	if (work->data & 1UL)
		return false;
	work->data |= 1UL;
	work->vk_state = wq;
	wq->items.emplace_back(wq->next_seq++, work);
	wq->more.wake_all();
	return true;
}

bool cancel_work_sync(work_struct *work)
{
	if (!require_task("cancel_work_sync"))
		return false;
	workqueue_struct *wq = queue_of(work);
	if (!wq)
		return false;
	// The result tells only whether the item was taken off the queue; one that was merely running
	// is waited for and gives false.
	bool was_pending = false;
	auto &items = wq->items;
	auto it = std::find_if(items.begin(), items.end(), [work](auto &e) { return e.second == work; });
	if (it != items.end()) {
		items.erase(it);
		work->data &= ~1UL;
		was_pending = true;
	}
	if (wq->running == work) {
		if (running_here(wq))
			vk::report_splat("misuse", "BUG: cancel_work_sync of " + fn_name(work) + " from itself (deadlock)\n");
		else
			wait_on(wq->done, [wq, work] { return wq->running != work; }, "work " + fn_name(work) + " to end");
	}
	return was_pending;
}

bool flush_work(work_struct *work)
{
	if (!require_task("flush_work"))
		return false;
	workqueue_struct *wq = queue_of(work);
	if (!wq || (!(work->data & 1UL) && wq->running != work))
		return false;
	// Holds for any item of this queue: the worker cannot reach or finish work while it waits
	// here.
	if (running_here(wq)) {
		vk::report_splat("misuse", "BUG: flush_work of " + fn_name(work) + " from its own queue (deadlock)\n");
		return false;
	}
	wait_on(
		wq->done,
		[wq, work] {
			// Looks for the item, not a sequence, so one that requeues itself prolongs the wait.
			bool queued = std::any_of(wq->items.begin(), wq->items.end(), [work](auto &e) { return e.second == work; });
			return !queued && wq->running != work;
		},
		"work " + fn_name(work) + " to end");
	return true;
}

} // extern "C"
