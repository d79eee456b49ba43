// Character devices with filp_open and the address limit, the page allocator and
// fault injection.
#include "fs_fixture.hpp"

#include "vk/chardev.hpp"
#include "vk/faults.hpp"
#include "linux/err.h"
#include "linux/fs.h"
#include "linux/gfp.h"
#include "linux/uaccess.h"
#include "linux/timer.h"

namespace fstest {
namespace {

// Drives a fake character device through filp_open, the file operations and filp_close, and then
// tests page allocation, a timer callback and injected faults. The driver callbacks count their
// calls in g_dev, which the Devices fixture clears before it registers the device. Kernel misuse
// does not end a test: it queues reports, which the tests fetch with take_splats and count. The
// last test runs a small module-style init under a sweep that fails its calls one at a time.
struct DevProbe {
	int opens = 0, flushes = 0, releases = 0, fsyncs = 0;
	int open_result = 0;
	// Starts with all bits set, so an ioctl that never ran cannot be mistaken for a complete copy,
	// which leaves 0.
	unsigned long copied_not = ~0UL;
	char got[8] = {};
};
DevProbe g_dev;

int dev_open(inode *i, file *f)
{
	g_dev.opens++;
	// Hands the pointer registered with the device on to the open file, where the first test
	// compares it with &priv.
	f->private_data = i->i_private;
	return g_dev.open_result;
}
int dev_flush(file *, fl_owner_t)
{
	g_dev.flushes++;
	return 0;
}
int dev_release(inode *, file *)
{
	g_dev.releases++;
	return 0;
}
int dev_fsync(file *, loff_t, loff_t, int)
{
	g_dev.fsyncs++;
	return 0;
}
long dev_ioctl(file *, unsigned int, unsigned long arg)
{
	// copy_from_user returns the number of bytes it did not copy: 0 on success, 4 when the whole
	// request is refused.
	g_dev.copied_not = copy_from_user(g_dev.got, reinterpret_cast<const void *>(arg), 4);
	return g_dev.copied_not ? -EFAULT : 0;
}
ssize_t dev_read(file *, char *buf, size_t n, loff_t *)
{
	// Returns at most 4 bytes and ignores the position, so repeated reads start again at the first
	// letter.
	return copy_to_user(buf, "data", n < 4 ? n : 4) ? -EFAULT : static_cast<ssize_t>(n < 4 ? n : 4);
}

// The write and fsync operations stay null; the tests expect -EINVAL from vfs_write and vfs_fsync
// for them.
const file_operations g_fops = [] {
	file_operations f{};
	f.open = dev_open;
	f.flush = dev_flush;
	f.release = dev_release;
	f.unlocked_ioctl = dev_ioctl;
	f.read = dev_read;
	return f;
}();

// Copies g_fops, which must therefore stay defined above it in this file so that it is initialised
// first.
const file_operations g_fops_sync = [] {
	file_operations f = g_fops;
	f.fsync = dev_fsync;
	return f;
}();

class Devices : public FsTest {
protected:
	int priv = 7;
	// Declared after priv and created only in SetUp. It is destroyed before priv and before the
	// kernel in the base class.
	std::optional<vk::CharDevice> dev;
	void SetUp() override
	{
		FsTest::SetUp();
		g_dev = DevProbe{};
		dev.emplace("/dev/thing", &g_fops, &priv);
	}
};

TEST_F(Devices, OpenCallsTheDriverAndCloseFlushesAndReleases)
{
	EXPECT_TRUE(vk::chardev_exists("/dev/thing"));
	in_kernel([&] {
		file *f = filp_open("/dev/thing", O_RDWR, 0);
		EXPECT_FALSE(IS_ERR(f));
		EXPECT_EQ(g_dev.opens, 1);
		EXPECT_EQ(f->private_data, &priv);
		EXPECT_EQ(vfs_fsync(f, 0), -EINVAL) << "no fsync operation";
		EXPECT_EQ(filp_close(f, nullptr), 0);
		return 0;
	});
	EXPECT_EQ(g_dev.flushes, 1);
	EXPECT_EQ(g_dev.releases, 1);
}

TEST_F(Devices, FsyncReachesTheDriver)
{
	vk::CharDevice synced("/dev/synced", &g_fops_sync, &priv);
	in_kernel([&] {
		file *f = filp_open("/dev/synced", O_RDWR, 0);
		EXPECT_FALSE(IS_ERR(f));
		EXPECT_EQ(vfs_fsync(f, 1), 0);
		EXPECT_EQ(filp_close(f, nullptr), 0);
		return 0;
	});
	EXPECT_EQ(g_dev.fsyncs, 1);
}

TEST_F(Devices, OpenErrors)
{
	in_kernel([&] {
		// filp_open reports failure as an errno encoded in the pointer, so the result is decoded
		// with PTR_ERR and not compared with null.
		EXPECT_EQ(PTR_ERR(filp_open("/dev/none", O_RDWR, 0)), -ENOENT);
		g_dev.open_result = -EBUSY;
		EXPECT_EQ(PTR_ERR(filp_open("/dev/thing", O_RDWR, 0)), -EBUSY);
		// With the driver willing again, the next failure can only come from the injected fault.
		g_dev.open_result = 0;
		vk::faults::fail_nth("filp_open", 1, -ENOMEM);
		EXPECT_EQ(PTR_ERR(filp_open("/dev/thing", O_RDWR, 0)), -ENOMEM);
		return 0;
	});
	EXPECT_EQ(g_dev.releases, 0) << "a failed open is not released";
}

TEST_F(Devices, NonRootNeedsTheDeviceMode)
{
	vk::Process user("tool", 5, vk::Cred{1000, 1000});
	// Enters the kernel as the unprivileged user directly, since in_kernel would run the call as
	// proc.
	vk::detail::ProcessEntry e(user);
	EXPECT_EQ(PTR_ERR(filp_open("/dev/thing", O_RDWR, 0)), -EACCES);
}

TEST_F(Devices, UserCopiesNeedKernelDS)
{
	in_kernel([&] {
		file *f = filp_open("/dev/thing", O_RDWR, 0);
		char arg[4] = {'a', 'b', 'c', 'd'};
		EXPECT_TRUE(segment_eq(get_fs(), USER_DS));
		// The argument is an array on the kernel stack, which the user copy refuses while the
		// limit is USER_DS. All 4 bytes stay uncopied.
		EXPECT_EQ(f->f_op->unlocked_ioctl(f, 1, reinterpret_cast<unsigned long>(arg)), -EFAULT);
		EXPECT_EQ(g_dev.copied_not, 4u);
		char buf[4];
		loff_t pos = 0;
		EXPECT_EQ(vfs_read(f, buf, 4, &pos), -EFAULT);
		// The old limit is saved and put back before the file is closed, so the raised limit
		// covers only the calls that need it.
		mm_segment_t old = get_fs();
		set_fs(KERNEL_DS);
		EXPECT_EQ(f->f_op->unlocked_ioctl(f, 1, reinterpret_cast<unsigned long>(arg)), 0);
		EXPECT_EQ(std::string(g_dev.got, 4), "abcd");
		EXPECT_EQ(vfs_read(f, buf, 4, &pos), 4);
		// The limit is already raised here, so the error comes from the absent operation and not
		// from the buffer address.
		EXPECT_EQ(vfs_write(f, buf, 4, &pos), -EINVAL) << "no write operation";
		set_fs(old);
		filp_close(f, nullptr);
		return 0;
	});
}

TEST_F(Devices, DoubleCloseIsMisuse)
{
	in_kernel([&] {
		file *f = filp_open("/dev/thing", O_RDWR, 0);
		filp_close(f, nullptr);
		// The second close is refused before it reaches the driver, so the release count below
		// stays at 1.
		EXPECT_EQ(filp_close(f, nullptr), -EBADF);
		return 0;
	});
	auto s = vk::take_splats();
	ASSERT_EQ(s.size(), 1u);
	EXPECT_EQ(s[0].kind, "misuse");
	EXPECT_EQ(g_dev.releases, 1);
}

// Closed files' records are used again: one opened after a close starts clean,
// and the closed one no longer holds its device.
TEST_F(Devices, AFileOpenedAfterACloseStartsClean)
{
	// With no open callback nothing sets private_data, so a value left over from the earlier file
	// would show up.
	const file_operations bare{};
	std::optional<vk::CharDevice> other;
	other.emplace("/dev/bare", &bare, nullptr);
	in_kernel([&] {
		file *f = filp_open("/dev/thing", O_RDWR, 0);
		if (IS_ERR(f))
			return ADD_FAILURE(), 0;
		// Leaves a recognisable position behind for the next open to clear.
		f->f_pos = 42;
		EXPECT_EQ(filp_close(f, nullptr), 0);
		file *g = filp_open("/dev/bare", O_RDONLY, 0);
		if (IS_ERR(g))
			return ADD_FAILURE(), 0;
		EXPECT_EQ(g->f_op, &bare);
		EXPECT_EQ(g->private_data, nullptr);
		EXPECT_EQ(g->f_pos, 0);
		EXPECT_EQ(g->f_flags, static_cast<unsigned>(O_RDONLY));
		EXPECT_EQ(filp_close(g, nullptr), 0);
		EXPECT_EQ(filp_close(f, nullptr), -EBADF) << "closed twice";
		return 0;
	});
	dev.reset();
	other.reset();
	auto s = vk::take_splats();
	ASSERT_EQ(s.size(), 1u) << "only the second close: no device removed while open";
	EXPECT_NE(s[0].text.find("closed twice"), std::string::npos);
}

TEST_F(FsTest, PagesArePageAlignedAndPoisoned)
{
	in_kernel([&] {
		// Order 2 means 2^2 = 4 pages, so the last byte checked below is at 4 * PAGE_SIZE - 1.
		unsigned long a = __get_free_pages(GFP_KERNEL, 2);
		EXPECT_NE(a, 0u);
		EXPECT_EQ(a % PAGE_SIZE, 0u);
		auto *p = reinterpret_cast<unsigned char *>(a);
		EXPECT_EQ(p[0], 0x5A);
		EXPECT_EQ(p[4 * PAGE_SIZE - 1], 0x5A);
		unsigned long z = get_zeroed_page(GFP_KERNEL);
		EXPECT_EQ(reinterpret_cast<unsigned char *>(z)[100], 0);
		free_pages(a, 2);
		free_page(z);
		free_pages(0, 3);
		return 0;
	});
}

TEST_F(FsTest, PageMisuseIsReported)
{
	in_kernel([&] {
		unsigned long a = __get_free_pages(GFP_KERNEL, 1);
		// The mismatched free is reported but still releases the block, which is why the correctly
		// sized call after it counts as a second free.
		free_pages(a, 0); // wrong order
		free_pages(a, 1); // and then freed twice
		// An order above the allocator's limit gives 0 and adds no report; only the two frees are
		// counted below.
		EXPECT_EQ(__get_free_pages(GFP_KERNEL, 11), 0u);
		return 0;
	});
	auto s = vk::take_splats();
	ASSERT_EQ(s.size(), 2u);
	EXPECT_NE(s[0].text.find("freed with order 0"), std::string::npos);
	EXPECT_NE(s[1].text.find("freed twice"), std::string::npos);
}

timer_list g_alloc_timer;
unsigned long g_atomic_pages[2];
// Runs as a timer callback, where sleeping is forbidden. GFP_ATOMIC does not sleep; GFP_KERNEL
// may, so only the second request is reported.
void alloc_in_softirq(unsigned long)
{
	g_atomic_pages[0] = __get_free_pages(GFP_ATOMIC, 0);
	g_atomic_pages[1] = __get_free_pages(GFP_KERNEL, 0);
}

TEST_F(FsTest, SleepingAllocationInATimerIsReported)
{
	in_kernel([&] {
		setup_timer(&g_alloc_timer, alloc_in_softirq, 0);
		mod_timer(&g_alloc_timer, jiffies + 1);
		return 0;
	});
	// The timer is due one tick ahead, so two ticks carry the clock past it.
	vk::run_ticks(2);
	auto s = vk::take_splats();
	ASSERT_EQ(s.size(), 1u);
	EXPECT_EQ(s[0].kind, "sleep-in-atomic");
	EXPECT_NE(s[0].text.find("__get_free_pages"), std::string::npos);
	in_kernel([&] {
		free_page(g_atomic_pages[0]);
		free_page(g_atomic_pages[1]);
		return 0;
	});
}

TEST_F(FsTest, FaultInjectionCountsAndFails)
{
	vk::faults::fail_nth("__get_free_pages", 2, -ENOMEM);
	in_kernel([&] {
		unsigned long a = __get_free_pages(GFP_KERNEL, 0);
		EXPECT_NE(a, 0u);
		EXPECT_EQ(__get_free_pages(GFP_KERNEL, 0), 0u);
		unsigned long b = __get_free_pages(GFP_KERNEL, 0);
		EXPECT_NE(b, 0u) << "only the nth call fails";
		free_page(a);
		free_page(b);
		return 0;
	});
	// The failed call is counted too: one success, one injected failure, one success.
	EXPECT_EQ(vk::faults::calls("__get_free_pages"), 3u);
	vk::faults::fail_always("kobject_create_and_add", -ENOMEM);
	EXPECT_EQ(mkdir("a"), nullptr);
	EXPECT_EQ(mkdir("b"), nullptr);
	vk::faults::clear();
	// Clearing removes the armed faults and also resets the call counters.
	EXPECT_EQ(vk::faults::calls("kobject_create_and_add"), 0u);
	kobject *k = mkdir("c");
	EXPECT_NE(k, nullptr);
	put(k);
}

kobj_attribute g_f1 = __ATTR(f1, 0444, probe_show, nullptr);
kobj_attribute g_f2 = __ATTR(f2, 0444, probe_show, nullptr);

// A miniature init with roll-back, as a module writes it.
int mini_init(kobject **out)
{
	kobject *k = kobject_create_and_add("mini", nullptr);
	if (!k)
		return -ENOMEM;
	// If f1 fails, f2 is never tried, yet the roll-back removes both; that works because removing
	// a file that was never created does nothing.
	if (sysfs_create_file(k, &g_f1.attr) || sysfs_create_file(k, &g_f2.attr)) {
		sysfs_remove_file(k, &g_f1.attr);
		sysfs_remove_file(k, &g_f2.attr);
		kobject_put(k);
		return -ENOMEM;
	}
	*out = k;
	return 0;
}

TEST_F(FsTest, SweepFailsEachReachedCallOnce)
{
	std::vector<std::string> seen;
	// The callback runs first without a fault and then once for each call that run reached: one
	// kobject creation and two file creations, so 3 points and 4 runs.
	auto points = vk::faults::sweep([&](const std::optional<vk::faults::Point> &p) {
		kobject *k = nullptr;
		int r = in_kernel([&] { return mini_init(&k); });
		seen.push_back(p ? p->name + "#" + std::to_string(p->nth) + "=" + std::to_string(r) : "none=" + std::to_string(r));
		// Only the run without a fault succeeds and has something to undo; in the others mini_init
		// has rolled back by itself.
		if (r == 0) {
			in_kernel([&] {
				sysfs_remove_file(k, &g_f1.attr);
				sysfs_remove_file(k, &g_f2.attr);
				kobject_put(k);
				return 0;
			});
		}
		// Checked after every run, so anything left behind by a roll-back shows up at the failure
		// that caused it.
		EXPECT_TRUE(vk::fs::readdir(proc, "/")->empty());
	});
	EXPECT_EQ(points.size(), 3u);
	EXPECT_EQ(seen, (std::vector<std::string>{"none=0", "kobject_create_and_add#1=-12", "sysfs_create_file#1=-12",
						   "sysfs_create_file#2=-12"}));
}

} // namespace
} // namespace fstest
