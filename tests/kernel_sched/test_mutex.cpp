// The lock checks: each fires on its mistake and stays silent on correct code.
#include "fixture.hpp"

namespace vktest {
namespace {

// The cases share these, so each one has to leave them unlocked; where a task ends with one held,
// the check's release does that.
DEFINE_MUTEX(lock_a);
DEFINE_MUTEX(lock_b);
DEFINE_MUTEX(lock_c);

struct Ctx {
	KernelTest *t;
};

timer_list atomic_timer{};
// A plain function pointer, so only lambdas without captures can be passed.
void (*atomic_action)() = nullptr;
void run_atomic_action(unsigned long) { atomic_action(); }

// Runs action in a timer callback (softirq context).
void in_softirq(KernelTest &, void (*action)())
{
	atomic_action = action;
	{
		vk::Process p{"arm", 1};
		vk::detail::ProcessEntry e(p);
		setup_timer(&atomic_timer, run_atomic_action, 0);
		// Due one tick on, so the two ticks run below, after the process has left the kernel,
		// carry the callback out before in_softirq returns.
		mod_timer(&atomic_timer, jiffies + 1);
	}
	vk::run_ticks(2);
}

void (*work_action)() = nullptr;
void run_work_action(work_struct *) { work_action(); }

// Runs action in a work item; then runs while the worker still lives (its exit
// would release the held locks as well).
void in_worker(void (*action)(), const std::function<void()> &then)
{
	work_action = action;
	vk::Process p{"queue", 1};
	vk::detail::ProcessEntry e(p);
	workqueue_struct *wq = create_workqueue("HeldWrk");
	DECLARE_WORK(w, run_work_action);
	queue_work(wq, &w);
	// Waits until the item has ended and its held-lock check has run, so that then sees the
	// result; w is on this stack and must not go before that.
	flush_workqueue(wq);
	then();
	destroy_workqueue(wq);
}

void run_in(const vk::Process &p, const std::function<void()> &fn)
{
	// The end of this entry is the return to user space: locks that fn left held are reported and
	// released there, before run_in returns.
	vk::detail::ProcessEntry e(p);
	fn();
}

struct Case {
	const char *name;
	std::function<void(KernelTest &)> scenario;
	std::vector<std::string> kinds; // splats expected, in order
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const vk::Process other{"other", 200};

// Only builds the table, which needs no kernel; the lambdas run later, in the test body, on the
// kernel of their own test.
std::vector<Case> cases()
{
	return {
		{"nested_same_order_twice",
		 [](KernelTest &) {
			 for (int i = 0; i < 2; ++i)
				 run_in(other, [] {
					 mutex_lock(&lock_a);
					 mutex_lock(&lock_b);
					 mutex_unlock(&lock_b);
					 mutex_unlock(&lock_a);
				 });
		 },
		 {}},
		{"unlock_out_of_order_is_fine",
		 [](KernelTest &) {
			 run_in(other, [] {
				 mutex_lock(&lock_a);
				 mutex_lock(&lock_b);
				 mutex_unlock(&lock_a);
				 mutex_unlock(&lock_b);
			 });
		 },
		 {}},
		{"inversion",
		 [](KernelTest &) {
			 run_in(other, [] {
				 mutex_lock(&lock_a);
				 mutex_lock(&lock_b);
				 mutex_unlock(&lock_b);
				 mutex_unlock(&lock_a);
			 });
			 run_in(other, [] {
				 mutex_lock(&lock_b);
				 // Nobody is waiting here, as the first entry has already left; the order b before
				 // a is reported because it contradicts the a before b seen earlier.
				 mutex_lock(&lock_a);
				 mutex_unlock(&lock_a);
				 mutex_unlock(&lock_b);
			 });
		 },
		 {"lock-order"}},
		{"inversion_through_a_third_lock",
		 [](KernelTest &) {
			 run_in(other, [] {
				 mutex_lock(&lock_a);
				 mutex_lock(&lock_b);
				 mutex_unlock(&lock_b);
				 mutex_unlock(&lock_a);
				 mutex_lock(&lock_b);
				 mutex_lock(&lock_c);
				 mutex_unlock(&lock_c);
				 mutex_unlock(&lock_b);
				 mutex_lock(&lock_c);
				 // These two are never nested the other way round; the loop closes through a
				 // before b and b before c.
				 mutex_lock(&lock_a);
				 mutex_unlock(&lock_a);
				 mutex_unlock(&lock_c);
			 });
		 },
		 {"lock-order"}},
		// a before b is fine when first seen; once b leads to a through c, the
		// same order taken again is an inversion too (a second report).
		{"order_checked_before_is_checked_again_when_the_graph_grows",
		 [](KernelTest &) {
			 run_in(other, [] {
				 const auto nest = [](struct mutex *outer, struct mutex *inner) {
					 mutex_lock(outer);
					 mutex_lock(inner);
					 mutex_unlock(inner);
					 mutex_unlock(outer);
				 };
				 nest(&lock_a, &lock_b);
				 nest(&lock_b, &lock_c);
				 nest(&lock_c, &lock_a);
				 nest(&lock_a, &lock_b);
			 });
		 },
		 {"lock-order", "lock-order"}},
		{"recursive",
		 [](KernelTest &) {
			 run_in(other, [] {
				 mutex_lock(&lock_a);
				 // Reported instead of waiting forever for itself; the single unlock then leaves
				 // nothing held, or a lock-held-on-return would follow.
				 mutex_lock(&lock_a);
				 mutex_unlock(&lock_a);
			 });
		 },
		 {"lock-order"}},
		{"unlock_unlocked",
		 [](KernelTest &) { run_in(other, [] { mutex_unlock(&lock_a); }); },
		 {"bad-unlock"}},
		{"trylocked_and_held_on_return",
		 [](KernelTest &) {
			 run_in(other, [] { EXPECT_TRUE(mutex_trylock(&lock_a)); });
		 },
		 {"lock-held-on-return"}},
		{"return_to_user_with_lock_held",
		 [](KernelTest &) {
			 run_in(other, [] { mutex_lock(&lock_a); });
			 run_in(other, [] { EXPECT_FALSE(mutex_is_locked(&lock_a)); }); // released by the check
		 },
		 {"lock-held-on-return"}},
		{"work_item_ends_with_lock_held",
		 [](KernelTest &) {
			 in_worker([] { mutex_lock(&lock_a); }, [] { EXPECT_FALSE(mutex_is_locked(&lock_a)); });
		 },
		 {"lock-held-on-return"}},
		{"timer_callback_ends_with_lock_held",
		 [](KernelTest &t) {
			 in_softirq(t, [] { EXPECT_TRUE(mutex_trylock(&lock_a)); });
			 run_in(other, [] { EXPECT_FALSE(mutex_is_locked(&lock_a)); });
		 },
		 {"lock-held-on-return"}},
		{"lock_in_timer_callback",
		 [](KernelTest &t) {
			 in_softirq(t, [] {
				 // The mutex is free and could be had without waiting, yet this is reported: the
				 // context counts, not the contention.
				 mutex_lock(&lock_a);
				 mutex_unlock(&lock_a);
			 });
		 },
		 {"sleep-in-atomic"}},
		{"sleep_in_timer_callback",
		 [](KernelTest &t) {
			 in_softirq(t, [] {
				 set_current_state(TASK_INTERRUPTIBLE);
				 // The refused sleep returns 0, as a full one would, and not the 5 ticks it was
				 // asked for.
				 EXPECT_EQ(schedule_timeout(5), 0);
			 });
		 },
		 {"sleep-in-atomic"}},
		{"might_sleep_in_timer_callback",
		 [](KernelTest &t) { in_softirq(t, [] { might_sleep(); }); },
		 {"sleep-in-atomic"}},
		{"trylock_in_timer_callback_is_fine",
		 [](KernelTest &t) {
			 in_softirq(t, [] {
				 // A trylock does not wait, so it is allowed here; the unlock before the callback
				 // ends keeps the held-lock check quiet too.
				 EXPECT_TRUE(mutex_trylock(&lock_a));
				 mutex_unlock(&lock_a);
			 });
		 },
		 {}},
	};
}

class MutexCheck : public KernelTest, public testing::WithParamInterface<Case> {};

TEST_P(MutexCheck, ReportsExactlyTheMistake)
{
	GetParam().scenario(*this);
	// Compares number, order and kind, so a splat too many fails the case just as a missing one
	// does.
	EXPECT_EQ(take_kinds(), GetParam().kinds);
}

INSTANTIATE_TEST_SUITE_P(Table, MutexCheck, testing::ValuesIn(cases()),
			 [](const auto &i) { return std::string(i.param.name); });

TEST_F(KernelTest, UnlockByAnotherTaskIsReported)
{
	vk::Process third{"third", 300};
	struct mutex *m = &lock_c;
	vk::UserThreadRunner holder([&] {
		run_in(third, [&] {
			mutex_lock(m);
			schedule_timeout_uninterruptible(10);
			mutex_unlock(m);
		});
	});
	// The holder locks at tick 0 and sleeps until tick 10, so tick 5 falls while it holds the
	// mutex.
	vk::run_ticks(5);
	in_kernel([&] { mutex_unlock(m); });
	// Taken before the holder wakes, so that the second list below has only the splat of the
	// holder's own unlock.
	EXPECT_EQ(take_kinds(), std::vector<std::string>{"bad-unlock"});
	holder.join();
	// The holder's own unlock found the mutex released under it.
	EXPECT_EQ(take_kinds(), std::vector<std::string>{"bad-unlock"});
}

// Contention between a process and a worker: the second waits, nothing is reported.
DEFINE_MUTEX(shared_lock);
std::vector<std::string> *order = nullptr;
void locked_work(work_struct *)
{
	mutex_lock(&shared_lock);
	order->push_back("work@" + std::to_string(vk::ticks_since_boot()));
	mutex_unlock(&shared_lock);
}

TEST_F(KernelTest, ContendedMutexSerialisesProcessAndWorker)
{
	std::vector<std::string> o;
	order = &o;
	DECLARE_WORK(w, locked_work);
	workqueue_struct *wq = nullptr;
	in_kernel([&] {
		wq = create_workqueue("LockWrk");
		mutex_lock(&shared_lock);
		queue_work(wq, &w);
		schedule_timeout_uninterruptible(30); // the worker blocks on the mutex
		// Noted before the unlock: at tick 30 the worker is still blocked, so its entry can only
		// follow, in the same tick.
		o.push_back("process@" + std::to_string(vk::ticks_since_boot()));
		mutex_unlock(&shared_lock);
		flush_workqueue(wq);
		destroy_workqueue(wq);
	});
	EXPECT_EQ(o, (std::vector<std::string>{"process@30", "work@30"}));
	order = nullptr;
}

} // namespace
} // namespace vktest
