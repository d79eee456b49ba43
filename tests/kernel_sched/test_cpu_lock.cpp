// The CPU's own lock under contention: it excludes, and a waiter that sleeps
// on it is woken when it is given back (a lost wake-up would hang the test).
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "cpu_lock.hpp"

namespace {

TEST(CpuLock, ExcludesAndWakesItsWaiters)
{
	vk::detail::CpuLock lock;
	long count = 0; // only touched with the lock held
	constexpr int threads = 4, rounds = 20000;
	std::vector<std::thread> workers;
	for (int i = 0; i < threads; ++i)
		workers.emplace_back([&] {
			for (int r = 0; r < rounds; ++r) {
				vk::detail::CpuGuard g(lock);
				long seen = count;
				if (r % 64 == 0)
					std::this_thread::yield(); // held a while: the others contend and sleep
				count = seen + 1;
			}
		});
	for (auto &w : workers)
		w.join();
	EXPECT_EQ(count, long{threads} * rounds);
}

TEST(CpuLock, AConditionWaitGivesItUpAndTakesItBack)
{
	vk::detail::CpuLock lock;
	vk::detail::CpuCondition cv;
	bool ready = false, seen = false;
	std::thread waiter([&] {
		vk::detail::CpuUniqueLock lk(lock);
		lk.wait(cv, [&] { return ready; });
		seen = true;
	});
	{
		vk::detail::CpuGuard g(lock);
		ready = true;
		cv.notify_one(); // with the lock held, as the kernel does
	}
	waiter.join();
	vk::detail::CpuGuard g(lock);
	EXPECT_TRUE(seen);
}

} // namespace
