// The tick counter and the emulated system wall clock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include "linux/jiffies.h"
#include "linux/timekeeping.h"
#include "cpu.hpp"
#include "vk/faults.hpp"

namespace {

// Wall clock = offset + kernel clock. Set at boot and by do_settimeofday64.
std::atomic<std::int64_t> wall_offset_ns{0};
std::atomic<bool> wall_set{false};

std::int64_t wall_ns()
{
	if (!wall_set.load()) {
		const auto &o = vk::detail::boot_options();
		std::int64_t start = o.wall_clock_start * 1000000000LL;
		if (o.wall_clock_from_host)
			start = std::chrono::duration_cast<std::chrono::nanoseconds>(
					std::chrono::system_clock::now().time_since_epoch())
					.count() -
				static_cast<std::int64_t>(vk::now_ns());
		wall_offset_ns.store(start);
		wall_set.store(true);
	}
	return wall_offset_ns.load() + static_cast<std::int64_t>(vk::now_ns());
}

} // namespace

namespace vk {

unsigned long jiffies_now() { return (INITIAL_JIFFIES + detail::now_tick()) & 0xffffffffUL; }

std::int64_t wall_clock_ns() { return wall_ns(); }

int set_wall_clock_ns(std::int64_t ns)
{
	wall_ns(); // settle the boot offset first
	// As do_settimeofday64: never before 1970, nor before boot.
	if (ns < 0 || ns < static_cast<std::int64_t>(now_ns()))
		return -22; // -EINVAL
	wall_offset_ns.store(ns - static_cast<std::int64_t>(now_ns()));
	return 0;
}

namespace detail {
// A new kernel starts its wall clock from its boot options.
void wall_clock_reset() { wall_set.store(false); }
} // namespace detail

} // namespace vk

extern "C" {

unsigned long vk_jiffies(void) { return (INITIAL_JIFFIES + vk::detail::now_tick()) & 0xffffffffUL; }

unsigned long msecs_to_jiffies(unsigned int m)
{
	if (static_cast<int>(m) < 0)
		return MAX_JIFFY_OFFSET;
	return m; // HZ = 1000
}

unsigned int jiffies_to_msecs(unsigned long j) { return static_cast<unsigned int>(j); }

time64_t ktime_get_real_seconds(void)
{
	std::int64_t ns = wall_ns();
	return ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
}

void ktime_get_real_ts64(timespec64 *ts)
{
	std::int64_t ns = wall_ns();
	time64_t sec = ktime_get_real_seconds();
	ts->tv_sec = sec;
	ts->tv_nsec = static_cast<long>(ns - sec * 1000000000);
}

int do_settimeofday64(const timespec64 *ts)
{
	// timespec64_valid_strict: no negative seconds, nanoseconds below one second,
	// and seconds that fit ktime_t (KTIME_MAX / NSEC_PER_SEC).
	constexpr std::int64_t ktime_sec_max = INT64_MAX / 1000000000;
	if (!ts || ts->tv_sec < 0 || ts->tv_sec >= ktime_sec_max || ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000)
		return -22; // -EINVAL
	if (int e = vk::faults::check("do_settimeofday64"))
		return e;
	wall_ns(); // settle the boot offset first
	// The wall clock may not go back before the monotonic clock's zero (boot).
	const std::int64_t ns = ts->tv_sec * 1000000000LL + ts->tv_nsec;
	if (ns < static_cast<std::int64_t>(vk::now_ns()))
		return -22;
	wall_offset_ns.store(ns - static_cast<std::int64_t>(vk::now_ns()));
	return 0;
}

time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour, unsigned int min,
		  unsigned int sec)
{
	// Day number counted from 1 March, so that the leap day ends the year (Gauss);
	// months are shifted in the same unsigned arithmetic the kernel uses, so odd
	// inputs come out the same.
	mon -= 2;
	if (static_cast<int>(mon) <= 0) {
		mon += 12;
		year -= 1;
	}
	time64_t days = static_cast<time64_t>(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) +
			static_cast<time64_t>(year) * 365 - 719499;
	return ((days * 24 + hour) * 60 + min) * 60 + sec;
}

} // extern "C"
