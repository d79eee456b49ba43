// Removing an attribute waits for its handler calls in progress, so a module may
// free what its handlers use as soon as the file is gone.
#include "fs_fixture.hpp"

#include <atomic>
#include <thread>

namespace fstest {
namespace {

// run_until tests them outside the kernel.
std::atomic<bool> g_entered{false};
std::atomic<bool> g_in_show{false};
ssize_t slow_show(kobject *, kobj_attribute *, char *buf)
{
	g_entered = true;
	g_in_show = true;
	schedule_timeout_uninterruptible(1000);
	g_in_show = false;
	buf[0] = 'z';
	return 1;
}

kobj_attribute g_slow = __ATTR(slow, 0444, slow_show, nullptr);

TEST_F(FsTest, RemovalWaitsForARunningShow)
{
	kobject *d = mkdir("d");
	ASSERT_EQ(add(d, g_slow), 0);
	vk::Process reader("reader", 500);
	long got = 0;
	std::atomic<bool> started{false};
	std::thread t([&] {
		vk::UserThread u;
		started = true;
		const int fd = vk::fs::open(reader, "/d/slow", O_RDONLY);
		char b[4];
		got = vk::fs::read(reader, fd, b, sizeof b);
		vk::fs::close(reader, fd);
	});
	while (!started)
		std::this_thread::yield();
	EXPECT_TRUE(vk::run_until([] { return g_entered.load(); }, std::chrono::milliseconds(100)));
	EXPECT_TRUE(g_in_show);
	auto t0 = vk::ticks_since_boot();
	remove(d, g_slow);
	EXPECT_FALSE(g_in_show) << "removal returned while the handler ran";
	EXPECT_GT(vk::ticks_since_boot(), t0);
	t.join();
	EXPECT_EQ(got, 1);
	put(d);
}

} // namespace
} // namespace fstest
