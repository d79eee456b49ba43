// Determinism, the real-time clock, several user threads at once, wall clock, log.
#include <atomic>
#include "fixture.hpp"
#include "linux/errno.h"
#include "linux/printk.h"
#include "linux/timekeeping.h"
#undef current

namespace vktest {
namespace {

// A small driver-like load: a timer that queues a sleeping work item every third
// expiry, the item re-arming the timer under a mutex, and a process polling.
struct Load {
	timer_list timer{};
	work_struct work{};
	workqueue_struct *wq = nullptr;
	int expiries = 0;
	bool stopping = false; // as a driver's run flag: no re-arming once set
	// Plain ticks come from the timer, ticks plus 1000000 from the work item and ticks plus
	// 2000000 from the poller, so comparing two traces compares who ran as well as when.
	std::vector<std::uint64_t> trace;
};
// The callbacks get no pointer to their load, so they find it here: set it before arming the timer
// and clear it only after the timer and workqueue are gone.
Load *load = nullptr;
DEFINE_MUTEX(load_lock);

void load_expiry(unsigned long)
{
	load->trace.push_back(vk::ticks_since_boot());
	if (load->stopping)
		return;
	// Expiries 1 and 2 re-arm the timer, expiry 3 queues the work instead; the timer then stays
	// idle until the work item arms it again.
	if (++load->expiries % 3 == 0)
		queue_work(load->wq, &load->work);
	else
		mod_timer(&load->timer, jiffies + 100);
}

void load_work(work_struct *)
{
	// 1.7 ticks of CPU time, so the sleep begins in mid-tick. In virtual time an item started at
	// tick 300 wakes at 308 and sets the timer for 408.
	vk::consume_time(std::chrono::microseconds(1700));
	schedule_timeout_uninterruptible(7);
	mutex_lock(&load_lock);
	load->trace.push_back(vk::ticks_since_boot() + 1000000);
	if (!load->stopping)
		mod_timer(&load->timer, jiffies + 100);
	mutex_unlock(&load_lock);
}

std::vector<std::uint64_t> run_load(vk::Clock clock, std::uint64_t ticks)
{
	vk::Kernel k({.clock = clock});
	vk::Process p{"poller", 42};
	Load l;
	load = &l;
	{
		vk::detail::ProcessEntry e(p);
		l.wq = create_workqueue("LoadWrk");
		INIT_WORK(&l.work, load_work);
		setup_timer(&l.timer, load_expiry, 0);
		mod_timer(&l.timer, jiffies + 100);
	}
	int rounds = clock == vk::Clock::Virtual ? 20 : 3; // real time costs wall time
	vk::UserThreadRunner poller([&] {
		for (int i = 0; i < rounds; ++i) {
			vk::detail::ProcessEntry e(p);
			mutex_lock(&load_lock);
			l.trace.push_back(vk::ticks_since_boot() + 2000000);
			mutex_unlock(&load_lock);
			schedule_timeout_interruptible(45);
		}
	});
	if (clock == vk::Clock::Virtual)
		vk::run_ticks(ticks);
	else
		vk::run_until([&] { return l.expiries >= 3; }, std::chrono::seconds(10));
	poller.join();
	{
		vk::detail::ProcessEntry e(p);
		// The flag goes up before the timer is deleted; otherwise a work item still in its sleep
		// could arm the timer again after del_timer_sync, and it would outlive l.
		l.stopping = true;
		del_timer_sync(&l.timer);
		destroy_workqueue(l.wq);
	}
	load = nullptr;
	return l.trace;
}

TEST(Determinism, AnIdenticalRunGivesIdenticalTicks)
{
	auto first = run_load(vk::Clock::Virtual, 5000);
	auto second = run_load(vk::Clock::Virtual, 5000);
	// In 5000 ticks the load completes 16 rounds of 308 ticks with four entries each, 64 in all,
	// and the poller adds 20.
	EXPECT_GT(first.size(), 60u);
	EXPECT_EQ(first, second);
}

TEST(RealClock, TimersAndWorkRunAndTheClockAdvances)
{
	auto trace = run_load(vk::Clock::Real, 0);
	EXPECT_GE(trace.size(), 3u);
	EXPECT_GT(trace.back() % 1000000, 0u);
}

// Several user threads call in at once while the timer and worker run; the
// counter is only touched under the mutex. Run under TSan this checks that the
// CPU hand-over orders every access.
DEFINE_MUTEX(count_lock);
int counter = 0;

TEST_F(KernelTest, ConcurrentUserThreadsWithTimerAndWorker)
{
	counter = 0;
	Load l;
	load = &l;
	in_kernel([&] {
		l.wq = create_workqueue("ConcWrk");
		INIT_WORK(&l.work, load_work);
		setup_timer(&l.timer, load_expiry, 0);
		mod_timer(&l.timer, jiffies + 100);
	});
	constexpr int threads = 4, rounds = 50;
	std::vector<std::unique_ptr<vk::UserThreadRunner>> users;
	std::vector<std::unique_ptr<vk::Process>> procs;
	for (int i = 0; i < threads; ++i) {
		// Held by pointer, so the address each thread captures stays good when the vector grows.
		procs.push_back(std::make_unique<vk::Process>("user" + std::to_string(i), 500 + i));
		users.push_back(std::make_unique<vk::UserThreadRunner>([p = procs.back().get()] {
			for (int r = 0; r < rounds; ++r) {
				vk::detail::ProcessEntry e(*p);
				mutex_lock(&count_lock);
				// The value is read before the sleep and written after it: a second task let in
				// meanwhile would read the same value, and one increment would be lost.
				int seen = counter;
				schedule_timeout_interruptible(5 + r % 7);
				counter = seen + 1;
				mutex_unlock(&count_lock);
			}
		}));
	}
	for (auto &u : users)
		u->join();
	EXPECT_EQ(counter, threads * rounds);
	in_kernel([&] {
		l.stopping = true;
		del_timer_sync(&l.timer);
		destroy_workqueue(l.wq);
	});
	// The sleeps under the mutex follow one another: 397 ticks per thread, 1588 in all, room for
	// five 308-tick rounds of three expiries.
	EXPECT_GE(l.expiries, 6); // the timer and worker ran all along
	load = nullptr;
}

TEST_F(KernelTest, WallClockStartsAtTheBootOptionAndCanBeSet)
{
	in_kernel([&] {
		EXPECT_EQ(ktime_get_real_seconds(), 1767225600);
		schedule_timeout_uninterruptible(2500);
		// 2500 ticks are 2.5 s, and the half second is cut off.
		EXPECT_EQ(ktime_get_real_seconds(), 1767225602);
		timespec64 ts{1000000000, 0};
		EXPECT_EQ(do_settimeofday64(&ts), 0);
		schedule_timeout_uninterruptible(1000);
		EXPECT_EQ(ktime_get_real_seconds(), 1000000001);
	});
}

// 4.4's checks: timespec64_valid_strict, and no time before the monotonic clock's zero.
TEST_F(KernelTest, SettingTheWallClockRefusesWhat44Refuses)
{
	struct Case {
		const char *what;
		timespec64 ts;
		int result;
	} cases[] = {
		{"negative seconds", {-1, 0}, -EINVAL},
		{"negative nanoseconds", {1000000000, -1}, -EINVAL},
		{"a whole second of nanoseconds", {1000000000, 1000000000}, -EINVAL},
		{"beyond ktime_t", {9223372036, 0}, -EINVAL},
		{"before boot: less than the 3 s since", {2, 999999999}, -EINVAL},
		{"at the monotonic clock's now", {3, 0}, 0},
		{"the last second ktime_t holds", {9223372035, 0}, 0},
	};
	in_kernel([&] {
		// Three seconds of uptime put the limit between the rows {2, 999999999} and {3, 0}.
		schedule_timeout_uninterruptible(3000);
		for (const auto &c : cases) {
			EXPECT_EQ(do_settimeofday64(&c.ts), c.result) << c.what;
			if (c.result) {
				EXPECT_NE(ktime_get_real_seconds(), c.ts.tv_sec) << c.what << ": the clock is unchanged";
			}
		}
	});
}

struct DateCase {
	unsigned year, mon, day, hour, min, sec;
	time64_t want;
};
void PrintTo(const DateCase &c, std::ostream *os) { *os << c.year << "-" << c.mon << "-" << c.day; }

class Mktime : public testing::TestWithParam<DateCase> {};

TEST_P(Mktime, CountsSecondsSince1970)
{
	auto c = GetParam();
	EXPECT_EQ(mktime64(c.year, c.mon, c.day, c.hour, c.min, c.sec), c.want);
}

// 2000 is a leap year and 2100 is not; from noon on 29 February 2000 to the next midnight is 43200
// s, the difference of those two results. The 2038 row is 2^31, one more than a signed 32-bit
// count holds.
INSTANTIATE_TEST_SUITE_P(Dates, Mktime,
			 testing::Values(DateCase{1970, 1, 1, 0, 0, 0, 0}, DateCase{2000, 2, 29, 12, 0, 0, 951825600},
					 DateCase{2000, 3, 1, 0, 0, 0, 951868800},
					 DateCase{2026, 1, 1, 0, 0, 0, 1767225600},
					 DateCase{2038, 1, 19, 3, 14, 8, 2147483648LL},
					 DateCase{2100, 3, 1, 0, 0, 0, 4107542400LL},
					 DateCase{1999, 12, 31, 23, 59, 59, 946684799}));

TEST_F(KernelTest, PrintkKeepsLevelTextAndTime)
{
	in_kernel([&] {
		printk(KERN_ALERT "%s: value %d\n", "drv_init", 42);
		schedule_timeout_uninterruptible(1234);
		printk("no level\n");
		printk(KERN_INFO "part ");
		// Continues the record left open by the missing newline, hence three records and not four.
		printk(KERN_CONT "two\n");
	});
	auto r = vk::log::records();
	ASSERT_EQ(r.size(), 3u);
	EXPECT_EQ(r[0].level, 1);
	EXPECT_EQ(r[0].text, "drv_init: value 42\n");
	EXPECT_EQ(r[1].level, 4);
	EXPECT_EQ(r[2].text, "part two\n");
	EXPECT_EQ(vk::log::format_dmesg(r[1]), "[    1.234000] no level\n");
	EXPECT_EQ(vk::log::count("value 42"), 1u);
}

} // namespace
} // namespace vktest
