// Change notification: poll events, the event snapshot, poll_wait on the kernel
// clock, notify hooks, tree listeners and files removed while open.
#include "fs_fixture.hpp"

#include <poll.h>

#include "linux/timer.h"
#include "linux/workqueue.h"

namespace fstest {
namespace {

constexpr int base = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
constexpr int changed = base | POLLERR | POLLPRI;

kobj_attribute g_val = __ATTR(val, 0444, probe_show, nullptr);
bin_attribute g_rec = {{"rec", 0444}, 8, nullptr, probe_bin_read, nullptr, nullptr};

class Notify : public FsTest {
protected:
	kobject *dir = nullptr;
	void SetUp() override
	{
		FsTest::SetUp();
		dir = mkdir("n");
		ASSERT_EQ(add(dir, g_val), 0);
		ASSERT_EQ(add(dir, g_rec), 0);
	}
	void TearDown() override
	{
		in_kernel([&] {
			sysfs_remove_file(dir, &g_val.attr);
			sysfs_remove_bin_file(dir, &g_rec);
			return 0;
		});
		put(dir);
	}
	int poll(int fd) { return vk::fs::poll(proc, fd); }
};

TEST_F(Notify, TextSnapshotIsTakenWhenShowRuns)
{
	int fd = open("/n/val", O_RDONLY);
	EXPECT_EQ(poll(fd), changed) << "a fresh file polls as changed";
	read(fd, 100);
	EXPECT_EQ(poll(fd), base);
	notify(dir, "val");
	EXPECT_EQ(poll(fd), changed);
	read(fd, 100); // at the end: served from the buffer, no show
	EXPECT_EQ(poll(fd), changed);
	vk::fs::lseek(proc, fd, 0, SEEK_SET);
	read(fd, 100);
	EXPECT_EQ(poll(fd), base);
	EXPECT_EQ(g_probe.show_calls, 2);
	close(fd);
}

TEST_F(Notify, BinarySnapshotIsTakenWhenTheHandlerRuns)
{
	int fd = open("/n/rec", O_RDONLY);
	char b[8];
	EXPECT_EQ(vk::fs::pread(proc, fd, b, 8, 0), 8);
	EXPECT_EQ(poll(fd), base);
	notify(dir, "rec");
	EXPECT_EQ(poll(fd), changed);
	// kernfs takes it before sysfs looks at the offset: also a read past the size,
	// which calls no handler, leaves nothing pending.
	EXPECT_EQ(vk::fs::pread(proc, fd, b, 8, 8), 0);
	EXPECT_EQ(poll(fd), base);
	EXPECT_EQ(g_probe.bin_calls, 1);
	close(fd);
}

TEST_F(Notify, NotifyReachesOnlyTheNamedAttribute)
{
	int fd = open("/n/val", O_RDONLY);
	read(fd, 100);
	notify(dir, "rec");
	notify(dir, "nonexistent");
	in_kernel([&] {
		sysfs_notify(dir, "nodir", "val");
		return 0;
	});
	vk::run_ticks(0);
	EXPECT_EQ(poll(fd), base);
	notify(dir, "val");
	EXPECT_EQ(poll(fd), changed);
	close(fd);
}

TEST_F(Notify, HooksRunOnNotifyUntilClose)
{
	int fd = open("/n/val", O_RDONLY);
	int other = open("/n/rec", O_RDONLY);
	int calls = 0, other_calls = 0;
	vk::fs::set_notify_hook(fd, [&] { ++calls; });
	vk::fs::set_notify_hook(other, [&] { ++other_calls; });
	notify(dir, "val");
	notify(dir, "val");
	EXPECT_EQ(calls, 2);
	EXPECT_EQ(other_calls, 0);
	close(fd);
	notify(dir, "val");
	EXPECT_EQ(calls, 2);
	close(other);
}

// As in kernfs, the wake-up comes from a work item after sysfs_notify returned, and
// notifications of a file whose wake-up is still to come are one.
TEST_F(Notify, DeliveryIsDeferredAndMerged)
{
	int fd = open("/n/val", O_RDONLY);
	read(fd, 100);
	int calls = 0;
	vk::fs::set_notify_hook(fd, [&] { ++calls; });
	in_kernel([&] {
		sysfs_notify(dir, nullptr, "val");
		sysfs_notify(dir, nullptr, "val");
		EXPECT_EQ(poll(fd), base) << "not yet delivered";
		return 0;
	});
	vk::run_ticks(0);
	EXPECT_EQ(poll(fd), changed);
	EXPECT_EQ(calls, 1);
	close(fd);
}

// kernfs looks the file up under a mutex: sysfs_notify may sleep. The wake-up still
// comes, later, from the notify worker.
timer_list g_timer;
kobject *g_timer_dir;
void notify_from_timer(unsigned long) { sysfs_notify(g_timer_dir, nullptr, "val"); }

TEST_F(Notify, FromATimerCallbackIsSleepingInAtomicContext)
{
	int fd = open("/n/val", O_RDONLY);
	read(fd, 100);
	g_timer_dir = dir;
	in_kernel([&] {
		setup_timer(&g_timer, notify_from_timer, 0);
		mod_timer(&g_timer, jiffies + 25);
		return 0;
	});
	auto t0 = vk::ticks_since_boot();
	EXPECT_EQ(vk::fs::poll_wait(proc, fd, std::chrono::seconds(1)), changed);
	EXPECT_EQ(vk::ticks_since_boot() - t0, 25u);
	auto splats = vk::take_splats();
	ASSERT_EQ(splats.size(), 1u);
	EXPECT_EQ(splats[0].kind, "sleep-in-atomic");
	close(fd);
}

// A work item's notification wakes a poller waiting on the kernel clock.
workqueue_struct *g_wq;
work_struct g_work;
void notify_from_work(work_struct *) { sysfs_notify(g_timer_dir, nullptr, "val"); }
void queue_from_timer(unsigned long) { queue_work(g_wq, &g_work); }

TEST_F(Notify, PollWaitWakesOnNotifyFromAWorkItemInVirtualTime)
{
	int fd = open("/n/val", O_RDONLY);
	read(fd, 100);
	g_timer_dir = dir;
	in_kernel([&] {
		g_wq = create_workqueue("notify_test");
		INIT_WORK(&g_work, notify_from_work);
		setup_timer(&g_timer, queue_from_timer, 0);
		mod_timer(&g_timer, jiffies + 25);
		return 0;
	});
	auto t0 = vk::ticks_since_boot();
	EXPECT_EQ(vk::fs::poll_wait(proc, fd, std::chrono::seconds(1)), changed);
	EXPECT_EQ(vk::ticks_since_boot() - t0, 25u);
	in_kernel([&] {
		destroy_workqueue(g_wq);
		return 0;
	});
	close(fd);
}

TEST_F(Notify, PollWaitTimesOutOnTheKernelClock)
{
	int fd = open("/n/val", O_RDONLY);
	read(fd, 100);
	auto t0 = vk::ticks_since_boot();
	EXPECT_EQ(vk::fs::poll_wait(proc, fd, std::chrono::milliseconds(40)), base);
	EXPECT_EQ(vk::ticks_since_boot() - t0, 40u);
	close(fd);
}

TEST_F(Notify, PollWaitEndsOnASignal)
{
	int fd = open("/n/val", O_RDONLY);
	read(fd, 100);
	proc.raise_signal();
	EXPECT_EQ(vk::fs::poll_wait(proc, fd, std::chrono::seconds(5)), -EINTR);
	proc.clear_signal();
	close(fd);
}

TEST_F(Notify, RemovedWhileOpenFailsWithENODEV)
{
	int fd = open("/n/val", O_RDONLY);
	read(fd, 100);
	remove(dir, g_val);
	EXPECT_EQ(vk::fs::lseek(proc, fd, 0, SEEK_SET), 0);
	EXPECT_EQ(read(fd, 100).first, -ENODEV);
	EXPECT_EQ(poll(fd), changed);
	EXPECT_EQ(open("/n/val", O_RDONLY), -ENOENT);
	close(fd);
	EXPECT_EQ(g_probe.show_calls, 1);
}

TEST_F(FsTest, TreeListenersSeeFilesAndDirectoriesComeAndGo)
{
	std::vector<std::string> events;
	int token = vk::fs::subscribe_tree(
		[&](const std::string &path, bool added) { events.push_back((added ? "+" : "-") + path); });
	kobject *a = mkdir("a");
	kobject *b = mkdir("b", a);
	ASSERT_EQ(add(b, g_val), 0);
	put(b); // the directory goes with its files
	put(a);
	vk::fs::unsubscribe_tree(token);
	put(mkdir("c"));
	EXPECT_EQ(events, (std::vector<std::string>{"+/a", "+/a/b", "+/a/b/val", "-/a/b/val", "-/a/b", "-/a"}));
}

} // namespace
} // namespace fstest
