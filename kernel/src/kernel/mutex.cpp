// Sleeping mutexes with the checks of the kernel's lock debugging: taking one in
// atomic context, lock order inversions between lock classes (the mutex names,
// remembered for the whole run), recursive locking, unlocking a mutex the caller
// does not hold, and returning to user space with one held.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>
#include "linux/errno.h"
#include "linux/mutex.h"
#include "task.hpp"
#include "vk/splat.hpp"

namespace vk::detail {
namespace {

// The mutexes of one name. Interned, so that a lock order checked before is
// found again by address.
struct LockClass {
	std::string name;
	// The classes this one was taken under, each with the graph's version when
	// that was checked: while the graph has not changed since, the check would
	// find what it found then, and it has reported that already.
	std::vector<std::pair<const LockClass *, std::uint64_t>> checked;
};

struct MutexState {
	WaitQueue waiters;
	const char *name = nullptr; // the mutex's name when cls was looked up
	LockClass *cls = nullptr;
};

// Touched only by the CPU holder. Keyed by address, not by vk_state: a mutex
// struct may outlive a kernel (a static of the test program) or be reused.
std::unordered_map<struct mutex *, std::unique_ptr<MutexState>> known;
// Lock class graph: after[a] holds b when b was taken while a was held. Looked
// up by string_view, so that a check builds no strings.
std::map<std::string, std::set<std::string, std::less<>>, std::less<>> after;
std::uint64_t graph_version = 0; // counts the edges added to after
std::set<std::pair<std::string, std::string>> reported;
std::map<std::string, std::unique_ptr<LockClass>, std::less<>> classes;

std::string_view cls_view(const struct mutex *m) { return m->name ? m->name : "(unnamed mutex)"; }
std::string cls(const struct mutex *m) { return std::string(cls_view(m)); }

LockClass *intern(std::string_view name)
{
	auto it = classes.find(name);
	if (it == classes.end())
		it = classes.emplace(std::string(name), std::make_unique<LockClass>(LockClass{std::string(name), {}})).first;
	return it->second.get();
}

// The last mutexes looked up in known, by address: most calls take one of a
// few, and a hit costs no hash. An entry goes where its mutex leaves known.
struct Recent {
	struct mutex *m = nullptr;
	MutexState *s = nullptr;
};
std::array<Recent, 8> recent;

Recent &recent_slot(const struct mutex *m)
{
	return recent[(reinterpret_cast<std::uintptr_t>(m) / alignof(struct mutex)) % recent.size()];
}

void forget_recent(const struct mutex *m)
{
	if (Recent &r = recent_slot(m); r.m == m)
		r = {};
}

[[gnu::noinline]] MutexState *look_up(struct mutex *m, Recent &r)
{
	if (r.m != m) {
		auto &u = known[m];
		if (!u)
			u = std::make_unique<MutexState>();
		r = {m, u.get()};
	}
	MutexState *s = r.s;
	if (!s->cls || s->name != m->name) {
		s->name = m->name;
		s->cls = intern(cls_view(m));
	}
	m->vk_state = s;
	return s;
}

// Inline: every lock passes here, and mostly finds the mutex among the recent
// ones with its class looked up.
MutexState *state(struct mutex *m)
{
	Recent &r = recent_slot(m);
	if (r.m != m || !r.s->cls || r.s->name != m->name) [[unlikely]]
		return look_up(m, r);
	m->vk_state = r.s;
	return r.s;
}

// A mutex that is held was looked up when it was taken, in this kernel (null
// once forgotten).
MutexState *held_state(const struct mutex *m) { return static_cast<MutexState *>(m->vk_state); }

const LockClass *class_of_held(const struct mutex *m)
{
	const MutexState *s = held_state(m);
	return s && s->name == m->name ? s->cls : intern(cls_view(m));
}

Task *owner(const struct mutex *m) { return static_cast<Task *>(m->vk_owner); }

// Whether the graph leads from one class to another; seen holds the classes
// already looked at (views into the graph's keys or the two names).
bool reaches(std::string_view from, std::string_view to, std::vector<std::string_view> &seen)
{
	if (from == to)
		return true;
	if (std::find(seen.begin(), seen.end(), from) != seen.end())
		return false;
	seen.push_back(from);
	auto it = after.find(from);
	if (it == after.end())
		return false;
	for (auto &next : it->second)
		if (reaches(next, to, seen))
			return true;
	return false;
}

bool checked_since(const LockClass &want, const LockClass *have)
{
	for (auto &[c, version] : want.checked)
		if (c == have)
			return version == graph_version;
	return false;
}

void note_checked(LockClass &want, const LockClass *have)
{
	for (auto &[c, version] : want.checked)
		if (c == have) {
			version = graph_version;
			return;
		}
	want.checked.emplace_back(have, graph_version);
}

// check_order's work for one lock t holds (h, of class havec) whose order against
// wantc was not checked since the graph last changed. Out of line: most locks
// find every order checked.
[[gnu::noinline]] void check_pair(Task *t, struct mutex *m, LockClass &wantc, struct mutex *h, const LockClass *havec)
{
	const std::string_view want = wantc.name;
	const std::string_view have = havec->name;
	std::vector<std::string_view> seen;
	if (have != want && reaches(want, have, seen) && reported.emplace(have, want).second) {
		report_splat("lock-order",
			     "WARNING: possible circular locking dependency detected\n" + task_name(t) +
				     " is trying to acquire lock:\n (" + std::string(want) +
				     ")\nbut task is already holding lock:\n (" + std::string(have) +
				     ")\nwhich lock already depends on the new lock: " + std::string(want) +
				     " was taken before " + std::string(have) + " earlier in this run.\n" + call_trace());
	}
	if (have == want && h != m && reported.emplace(have, want).second)
		report_splat("lock-order", "WARNING: possible recursive locking detected\n" + task_name(t) +
						   " is trying to acquire lock:\n (" + std::string(want) +
						   ")\nbut task is already holding a lock of the same class.\n");
	auto it = after.find(have);
	if (it == after.end())
		it = after.emplace(std::string(have), std::set<std::string, std::less<>>{}).first;
	if (it->second.emplace(want).second)
		++graph_version;
	if (havec != &wantc)
		note_checked(wantc, havec);
}

// Records that m (of class wantc) is taken while t holds its locks; reports an
// inversion of an order seen before.
void check_order(Task *t, struct mutex *m, LockClass &wantc)
{
	for (struct mutex *h : t->held) {
		const LockClass *havec = class_of_held(h);
		if (havec != &wantc && checked_since(wantc, havec))
			continue;
		check_pair(t, m, wantc, h, havec);
	}
}

void take(Task *t, struct mutex *m)
{
	m->vk_owner = t;
	t->held.push_back(m);
}

void drop(struct mutex *m)
{
	if (Task *o = owner(m)) {
		auto &h = o->held;
		h.erase(std::remove(h.begin(), h.end(), m), h.end());
	}
	m->vk_owner = nullptr;
	if (MutexState *s = held_state(m))
		s->waiters.wake_all();
}

// Out of line, as the waits below: the lock's common path builds no text.
[[gnu::noinline]] void report_self_deadlock(Task *t, struct mutex *m)
{
	report_splat("lock-order", "WARNING: possible recursive locking detected\n" + task_name(t) +
					   " is trying to acquire lock:\n (" + cls(m) +
					   ")\nbut task is already holding it (deadlock).\n" + call_trace());
}

// Aborted: by the hang check, in an uninterruptible wait (the lock returns
// without the mutex).
enum class Waited { Free, Interrupted, Aborted };

[[gnu::noinline]] Waited wait_until_free(struct mutex *m, bool interruptible)
{
	while (owner(m)) {
		std::string what = "mutex " + cls(m) + " held by " + task_name(owner(m));
		Wake w = wait_internal(
			state(m)->waiters, [m] { return owner(m) == nullptr; }, std::nullopt, wait_mode(interruptible), what);
		if (w == Wake::Signal)
			return Waited::Interrupted;
		if (w == Wake::Aborted)
			return interruptible ? Waited::Interrupted : Waited::Aborted;
	}
	return Waited::Free;
}

int lock(struct mutex *m, bool interruptible, const char *call)
{
	if (!require_task(call))
		return -EINVAL;
	Task *t = tl_current;
	if (t->atomic)
		might_sleep(call);
	preempt_point();
	MutexState *st = state(m);
	if (owner(m) == t) {
		report_self_deadlock(t, m);
		return 0;
	}
	check_order(t, m, *st->cls);
	if (owner(m)) {
		if (t->atomic)
			return 0; // cannot wait in atomic context (reported above)
		switch (wait_until_free(m, interruptible)) {
		case Waited::Free:
			break;
		case Waited::Interrupted:
			return -EINTR;
		case Waited::Aborted:
			return 0;
		}
	}
	take(t, m);
	return 0;
}

[[gnu::noinline]] void report_bad_unlock(Task *t, Task *o, struct mutex *m)
{
	report_splat("bad-unlock", "WARNING: bad unlock balance detected!\n" + task_name(t) + " is trying to release lock (" +
					   cls(m) + ") " + (o ? "held by " + task_name(o) : std::string("that is not locked")) +
					   "\n" + call_trace());
}

} // namespace

namespace mutexes {

void report_and_drop_held(Task *t, const std::function<std::string()> &where)
{
	std::string text = "BUG: lock held when " + where() + "!\n" + task_name(t) + " is leaving the kernel with:\n";
	for (auto *m : t->held)
		text += " (" + cls(m) + ")\n";
	text += "The locks are released.\n";
	report_splat("lock-held-on-return", text);
	auto held = t->held;
	for (auto *m : held)
		drop(m);
}

void reset()
{
	recent.fill({});
	known.clear();
	after.clear();
	reported.clear();
	classes.clear();
}

} // namespace mutexes

std::vector<std::string> forget_mutexes_in(const AddressRange &module)
{
	std::vector<std::string> left;
	for (Task *t : all_tasks()) {
		auto &h = t->held;
		for (auto it = h.begin(); it != h.end();) {
			if (module.contains(*it)) {
				left.push_back("mutex " + cls(*it) + " still held by " + task_name(t));
				it = h.erase(it);
			} else {
				++it;
			}
		}
	}
	for (auto it = known.begin(); it != known.end();) {
		if (module.contains(it->first)) {
			it->first->vk_state = nullptr; // still mapped: unmapped after these checks
			forget_recent(it->first);
			it = known.erase(it);
		} else {
			++it;
		}
	}
	return left;
}

void forget_mutex(struct mutex *m)
{
	forget_recent(m);
	known.erase(m);
	m->vk_state = nullptr;
}

} // namespace vk::detail

using namespace vk::detail;

extern "C" {

void mutex_lock(struct mutex *lock) { ::vk::detail::lock(lock, false, "mutex_lock"); }

int mutex_lock_interruptible(struct mutex *lock) { return ::vk::detail::lock(lock, true, "mutex_lock_interruptible"); }

int mutex_trylock(struct mutex *lock)
{
	if (!require_task("mutex_trylock"))
		return 0;
	if (lock->vk_owner)
		return 0;
	state(lock);
	take(current_task(), lock);
	return 1;
}

void mutex_unlock(struct mutex *lock)
{
	if (!require_task("mutex_unlock"))
		return;
	Task *t = current_task();
	Task *o = owner(lock);
	if (o != t) {
		report_bad_unlock(t, o, lock);
		if (!o)
			return;
	}
	drop(lock);
}

int mutex_is_locked(struct mutex *lock) { return lock->vk_owner != nullptr; }

} // extern "C"
