// Timers with 4.4 semantics: one-shot, function(data), run by the softirq in
// expiry order (FIFO among equal expiries), with mod_timer's slack. A timer armed
// for the current tick or earlier fires at the next tick, as in the timer wheel.
#include <algorithm>
#include <memory>
#include <vector>
#include <unordered_map>
#include "linux/jiffies.h"
#include "linux/timer.h"
#include "cpu.hpp"
#include "vk/splat.hpp"

namespace vk::detail {
namespace {

struct TimerState {
	std::optional<SleepKey> key; // (tick, sequence) while armed
};

// An armed timer and its state (which the expiry updates without a lookup).
struct ArmedTimer {
	timer_list *timer;
	TimerState *state;
};

// The armed timers in expiry order, their first expiry kept for the scheduler.
// A sorted array: a module arms a few timers at a time, so an insertion moves few
// entries, and the usual one (a timer armed after the others) none; arming and
// expiry neither allocate nor rebalance a tree.
class Armed {
	using Entry = std::pair<SleepKey, ArmedTimer>;

public:
	bool empty() const { return entries_.empty(); }
	auto begin() const { return entries_.begin(); }
	auto end() const { return entries_.end(); }
	void add(const SleepKey &k, ArmedTimer t)
	{
		if (entries_.empty() || entries_.back().first < k) {
			entries_.push_back({k, t});
		} else {
			const auto at = std::upper_bound(entries_.begin(), entries_.end(), k,
							 [](const SleepKey &key, const Entry &e) { return key < e.first; });
			entries_.insert(at, {k, t});
		}
		note_first();
	}
	void remove(const SleepKey &k)
	{
		const auto at = std::lower_bound(entries_.begin(), entries_.end(), k,
						 [](const Entry &e, const SleepKey &key) { return e.first < key; });
		if (at != entries_.end() && at->first == k)
			entries_.erase(at);
		note_first();
	}
	ArmedTimer pop_first()
	{
		const ArmedTimer t = entries_.front().second;
		entries_.erase(entries_.begin());
		note_first();
		return t;
	}
	void clear()
	{
		entries_.clear();
		note_first();
	}

private:
	void note_first()
	{
		timers::first_expiry_ns = entries_.empty() ? UINT64_MAX : entries_.front().first.first * ns_per_tick;
	}
	std::vector<Entry> entries_;
};

// Touched only by the CPU holder. Keyed by address, not by vk_state: a timer
// struct may outlive a kernel (a static of the test program) or be reused.
Armed armed;
std::unordered_map<const timer_list *, TimerState> all_states;
std::uint64_t seq = 0;
timer_list *running_timer = nullptr;

TimerState *state(timer_list *t)
{
	auto *s = &all_states[t];
	t->vk_state = s;
	return s;
}

const TimerState *find(const timer_list *t)
{
	auto it = all_states.find(t);
	return it == all_states.end() ? nullptr : &it->second;
}

// The jiffies (the module's 32-bit count) at tick.
u32 jiffies_at(std::uint64_t tick)
{
	return static_cast<u32>(INITIAL_JIFFIES + tick);
}

bool detach(timer_list *t)
{
	auto it = all_states.find(t);
	if (it == all_states.end() || !it->second.key)
		return false;
	auto *s = &it->second;
	armed.remove(*s->key);
	s->key.reset();
	return true;
}

// 4.4's default slack (timer->slack = -1): a delay of 256 ticks or more may end up to
// delay / 256 ticks later, at the value within that window with the most low bits
// clear, so that timers expire together. now: the current tick.
unsigned long apply_slack(unsigned long expires, std::uint64_t now)
{
	const u32 e = static_cast<u32>(expires);
	const auto delta = static_cast<s32>(e - jiffies_at(now));
	if (!sched().opts.timer_slack || delta < 256)
		return expires;
	const u32 limit = e + static_cast<u32>(delta / 256);
	const u32 mask = e ^ limit;
	if (mask == 0)
		return expires;
	const int bit = 31 - __builtin_clz(mask);
	return limit & ~((u32{1} << bit) - 1);
}

// Arms t (its state s) for t->expires; now: the current tick.
void arm(timer_list *t, TimerState *s, std::uint64_t now)
{
	t->expires &= 0xffffffffUL; // the target's unsigned long is 32 bits
	auto delta = static_cast<s32>(static_cast<u32>(t->expires) - jiffies_at(now));
	std::uint64_t tick = now + static_cast<std::uint64_t>(delta > 0 ? delta : 1);
	s->key = SleepKey{tick, seq++};
	armed.add(*s->key, {t, s});
}

std::string describe(const timer_list *t)
{
	auto left = static_cast<s32>(static_cast<u32>(t->expires) - static_cast<u32>(vk_jiffies()));
	return "timer " + symbol_name(reinterpret_cast<const void *>(t->function)) + " armed, expires in " +
	       std::to_string(left) + " ticks";
}

} // namespace

namespace timers {

std::uint64_t first_expiry_ns = UINT64_MAX;

void run_due(std::uint64_t tick)
{
	Task *softirq = current_task();
	while (!armed.empty() && armed.begin()->first.first <= tick) {
		const ArmedTimer due = armed.pop_first();
		timer_list *t = due.timer;
		due.state->key.reset();
		if (!t->function) {
			vk::report_splat("misuse", "BUG: timer expired without a function\n");
			continue;
		}
		running_timer = t;
		t->function(t->data);
		running_timer = nullptr;
		mutexes::release_held(softirq, [t] {
			return "ending timer callback " + symbol_name(reinterpret_cast<void *>(t->function));
		});
	}
}

std::vector<std::string> shutdown()
{
	std::vector<std::string> left;
	for (auto &[key, t] : armed)
		left.push_back(describe(t.timer));
	armed.clear();
	all_states.clear();
	running_timer = nullptr;
	return left;
}

} // namespace timers

std::vector<std::string> disarm_timers_in(const AddressRange &module)
{
	std::vector<std::string> left;
	for (auto it = all_states.begin(); it != all_states.end();) {
		const timer_list *t = it->first;
		const TimerState *s = &it->second;
		bool in_module = module.contains(t) || module.contains(reinterpret_cast<const void *>(t->function));
		if (!in_module) {
			++it;
			continue;
		}
		if (s->key) {
			left.push_back(describe(t));
			armed.remove(*s->key);
		}
		it = all_states.erase(it);
	}
	return left;
}

} // namespace vk::detail

using namespace vk::detail;

extern "C" {

void init_timer_key(timer_list *timer, unsigned int flags, const char *)
{
	detach(timer);
	timer->vk_state = nullptr;
	timer->flags = flags;
	timer->function = nullptr;
	timer->data = 0;
}

void add_timer(timer_list *timer)
{
	if (!require_task("add_timer"))
		return;
	if (detach(timer))
		vk::report_splat("misuse", "BUG: add_timer on a pending timer " +
						   symbol_name(reinterpret_cast<void *>(timer->function)) + "\n");
	const std::uint64_t now = now_tick();
	timer->expires = apply_slack(timer->expires, now);
	arm(timer, state(timer), now);
}

int mod_timer(timer_list *timer, unsigned long expires)
{
	if (!require_task("mod_timer"))
		return 0;
	// The clock does not move within the call: one read for the slack and the arming.
	const std::uint64_t now = now_tick();
	expires = apply_slack(expires, now) & 0xffffffffUL;
	TimerState *s = state(timer); // one lookup: arming needs the state anyway
	const bool was = s->key.has_value();
	// Re-arming a pending timer for the same expiry leaves it as it is.
	if (was && timer->expires == expires)
		return 1;
	if (was) {
		armed.remove(*s->key);
		s->key.reset();
	}
	timer->expires = expires;
	arm(timer, s, now);
	return was;
}

int del_timer(timer_list *timer)
{
	if (!require_task("del_timer"))
		return 0;
	return detach(timer);
}

int del_timer_sync(timer_list *timer)
{
	if (!require_task("del_timer_sync"))
		return 0;
	// Callbacks run to completion on the one CPU, so none can be running here,
	// except when a callback deletes its own timer: that would wait forever.
	if (running_timer == timer && vk::detail::in_atomic())
		vk::report_splat("misuse", "BUG: del_timer_sync called from the callback of its own timer " +
						   symbol_name(reinterpret_cast<void *>(timer->function)) + "\n");
	return detach(timer);
}

int timer_pending(const timer_list *timer)
{
	auto *s = find(timer);
	return s && s->key.has_value();
}

} // extern "C"
