// A sleep that would run alone steps the clock at once: not past what a user
// thread waits for.
#include <atomic>
#include <thread>
#include "fixture.hpp"
#include "cpu.hpp"
#include "linux/sched.h"

namespace vktest {
namespace {

// A sleep that nothing else would interrupt steps the clock at once; these
// make sure it does not step past a user thread that waits for a time, or for
// the kernel to have run once more. The user thread starts waiting while the
// sleeper holds the CPU (taken before), so the sleeps see the wait as it began.
struct AloneCase {
	const char *name;
	bool until_condition; // run_until the flag the sleeper sets, else run_ticks(3)
	std::uint64_t user_back_at;
};
void PrintTo(const AloneCase &c, std::ostream *os) { *os << c.name; }

class SleepAlone : public KernelTest, public testing::WithParamInterface<AloneCase> {};

bool user_waits()
{
	auto &s = vk::detail::sched();
	vk::detail::CpuGuard g(s.m);
	return !s.waiters.empty();
}

TEST_P(SleepAlone, StopsWhereAUserThreadIsDue)
{
	const auto &c = GetParam();
	std::atomic<bool> entered{false}, flag{false};
	std::uint64_t woke = 0;
	vk::UserThreadRunner sleeper([&] {
		in_kernel([&] {
			entered = true;
			while (!user_waits())
				std::this_thread::yield();
			flag = true;
			schedule_timeout_uninterruptible(1);
			schedule_timeout_uninterruptible(10);
			woke = ticks();
		});
	});
	while (!entered)
		std::this_thread::yield();
	if (c.until_condition)
		EXPECT_TRUE(vk::run_until([&] { return flag.load(); }, std::chrono::milliseconds(100)));
	else
		vk::run_ticks(3);
	EXPECT_EQ(ticks(), c.user_back_at);
	sleeper.join();
	EXPECT_EQ(woke, 11u);
}

INSTANTIATE_TEST_SUITE_P(Table, SleepAlone,
			 testing::Values(AloneCase{"run_for_target", false, 3}, AloneCase{"run_until_condition", true, 1}),
			 [](const auto &i) { return std::string(i.param.name); });

} // namespace
} // namespace vktest
