// Loading the test module: fresh statics on every load, roll-back under every
// injected fault, and the unload checks for what a module leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "vk/chardev.hpp"
#include "vk/faults.hpp"
#include "vk/fs.hpp"
#include "vk/kernel.hpp"
#include "vk/log.hpp"
#include "vk/module.hpp"
#include "vk/splat.hpp"
#include "linux/fcntl.h"
#include "linux/fs.h"
#include "linux/uaccess.h"

namespace {

// The other end of _TalkToDevice: arg is the address of an int, and 41 comes back as 42.
// copy_from_user returns the number of bytes it could not copy, so anything but 0 is a failure.
long dev_ioctl(file *, unsigned int, unsigned long arg)
{
	int v;
	if (copy_from_user(&v, reinterpret_cast<const void *>(arg), sizeof v))
		return -EFAULT;
	return v + 1;
}

const file_operations g_fops = [] {
	file_operations f{};
	f.unlocked_ioctl = dev_ioctl;
	return f;
}();

// Members are built in the order they are declared and destroyed in reverse, so the kernel exists
// before the device and the processes and outlives them. The device must be there before load(),
// since the module's init opens it.
class Testmod : public ::testing::Test {
protected:
	vk::Kernel kernel;
	vk::CharDevice dev{"/dev/testdev", &g_fops, nullptr};
	vk::Process insmod{"insmod", 10};
	vk::Process rmmod{"rmmod", 11};
	vk::Process cat{"cat", 12};

	// A failed load is recorded and comes back as null, so callers assert on the pointer before
	// they use it.
	std::unique_ptr<vk::Module> load()
	{
		auto m = vk::Module::insmod(TESTMOD_PATH, insmod);
		EXPECT_TRUE(m.ok()) << m.error();
		return m.ok() ? std::move(m).value() : nullptr;
	}
	// Nothing checks T against the export: it must be the function's real return type, and the
	// function must take no arguments.
	template <class T>
	T call(vk::Module &m, const char *sym)
	{
		auto fn = reinterpret_cast<T (*)()>(m.symbol(sym));
		EXPECT_NE(fn, nullptr) << sym;
		return fn();
	}
	bool tree_empty() { return vk::fs::readdir(cat, "/")->empty(); }
	// An open error becomes text such as "error -2", so a comparison shows it. A failed read gives
	// an empty string, and there is just one read, so longer contents are cut at n bytes.
	std::string read_file(const char *path, std::size_t n = 64)
	{
		const int fd = vk::fs::open(cat, path, O_RDONLY);
		if (fd < 0)
			return "error " + std::to_string(fd);
		std::string b(n, '\0');
		long r = vk::fs::read(cat, fd, b.data(), n);
		vk::fs::close(cat, fd);
		b.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
		return b;
	}
};

// testmod_loads would return 2 in the second round if the statics survived the unload.
TEST_F(Testmod, EveryLoadStartsWithFreshStatics)
{
	for (int i = 0; i < 20; ++i) {
		SCOPED_TRACE(i);
		auto m = load();
		ASSERT_TRUE(m);
		EXPECT_EQ(m->license(), "Dual BSD/GPL");
		EXPECT_EQ(call<int>(*m, "testmod_loads"), 1);
		m->rmmod(rmmod);
		EXPECT_TRUE(tree_empty());
	}
}

TEST_F(Testmod, ServesItsAttributesWhileLoaded)
{
	auto m = load();
	ASSERT_TRUE(m);
	// Init only queues the work item; the tick gives it the chance to run.
	vk::run_ticks(1);
	EXPECT_EQ(call<int>(*m, "testmod_work_runs"), 1);
	EXPECT_EQ(read_file("/testmod/sub/value"), "0");
	const int fd = vk::fs::open(cat, "/testmod/sub/value", O_WRONLY);
	ASSERT_TRUE(fd >= 0);
	EXPECT_EQ(vk::fs::write(cat, fd, "17\n", 3), 3);
	// The refused write leaves 17 in place, which the read below confirms.
	EXPECT_EQ(vk::fs::write(cat, fd, "x", 1), -EINVAL);
	vk::fs::close(cat, fd);
	EXPECT_EQ(read_file("/testmod/sub/value"), "17");
	// The explicit length keeps the NUL as the 16th byte; asking for 100 bytes still yields only
	// the attribute's size.
	EXPECT_EQ(read_file("/testmod/sub/blob", 100), std::string("binary contents", 16));
	m->rmmod(rmmod);
}

TEST_F(Testmod, OpenFileOutlivesTheModule)
{
	auto m = load();
	ASSERT_TRUE(m);
	const int fd = vk::fs::open(cat, "/testmod/sub/value", O_RDONLY);
	ASSERT_TRUE(fd >= 0);
	m->rmmod(rmmod);
	char b[8];
	// The descriptor is still valid but the code behind value_show is gone, so the read must fail
	// rather than call into it. Closing still succeeds.
	EXPECT_EQ(vk::fs::read(cat, fd, b, sizeof b), -ENODEV);
	EXPECT_EQ(vk::fs::close(cat, fd), 0);
}

TEST_F(Testmod, LoadingTwiceIsRefused)
{
	auto m = load();
	int init_result = 0;
	auto again = vk::Module::insmod(TESTMOD_PATH, insmod, &init_result);
	EXPECT_EQ(again.error(), -EEXIST);
	EXPECT_EQ(init_result, 0); // init never ran
	m->rmmod(rmmod);
}

TEST_F(Testmod, AnObjectWithoutItsOwnInitIsRefused)
{
	// Its C library dependency exports init_module; that one must not count.
	int init_result = 0;
	auto m = vk::Module::insmod(NOINIT_PATH, insmod, &init_result);
	EXPECT_EQ(m.error(), -ENOEXEC);
	EXPECT_EQ(init_result, 0);
	EXPECT_TRUE(vk::log::contains("noinit_libc: no init_module"));
}

TEST_F(Testmod, EveryInjectedFaultRollsBackCompletely)
{
	// The callback runs once without a fault and once for each fault point, and every run must
	// leave an empty tree and no splats. The splats are taken inside the run, so they are charged
	// to the right point.
	auto points = vk::faults::sweep([&](const std::optional<vk::faults::Point> &p) {
		SCOPED_TRACE(p ? p->name + " #" + std::to_string(p->nth) : "no fault");
		int init_result = 0;
		auto m = vk::Module::insmod(TESTMOD_PATH, insmod, &init_result);
		if (p) {
			EXPECT_EQ(m.error(), -ENOMEM);
			EXPECT_EQ(init_result, -ENOMEM); // init's own result
		} else {
			ASSERT_TRUE(m.ok());
			m.value()->rmmod(rmmod);
		}
		EXPECT_TRUE(tree_empty());
		auto s = vk::take_splats();
		EXPECT_TRUE(s.empty()) << s.front().text;
	});
	std::vector<std::string> names;
	for (auto &p : points)
		names.push_back(p.name + "#" + std::to_string(p.nth));
	// The list follows the order of the calls in testmod_init, with the number telling which call
	// of that name failed. A new service call that can fail there needs its entry here.
	EXPECT_EQ(names, (std::vector<std::string>{"kobject_create_and_add#1", "kobject_create_and_add#2",
						   "__get_free_pages#1", "sysfs_create_file#1",
						   "sysfs_create_bin_file#1", "create_workqueue#1", "filp_open#1",
						   "queue_work#1"}));
}

// The reports stand in the order the unload check emits them, since the test compares them by
// index.
struct LeakCase {
	const char *name;
	unsigned mask;
	std::vector<std::string> reports; // one splat per entry, each containing the text
};

class Leaks : public Testmod, public ::testing::WithParamInterface<LeakCase> {};

TEST_P(Leaks, EachLeftoverIsReportedAndCleanedUp)
{
	auto m = load();
	ASSERT_TRUE(m);
	vk::run_ticks(1);
	// The mask is itself a static of the module, so the next load starts with 0 again and unloads
	// without leaks.
	reinterpret_cast<void (*)(unsigned)>(m->symbol("testmod_set_leaks"))(GetParam().mask);
	m->rmmod(rmmod);
	// Taking the splats here also keeps the listener in the test main from failing the test over
	// them.
	auto s = vk::take_splats();
	// This has to be an assertion, because the loop indexes reports with the positions of s.
	ASSERT_EQ(s.size(), GetParam().reports.size());
	for (std::size_t i = 0; i < s.size(); ++i) {
		EXPECT_EQ(s[i].kind, "leak-at-unload");
		EXPECT_NE(s[i].text.find("module testmod"), std::string::npos) << s[i].text;
		EXPECT_NE(s[i].text.find(GetParam().reports[i]), std::string::npos) << s[i].text;
	}
	EXPECT_TRUE(tree_empty());
	// Nothing of the old load is left to disturb the next one.
	auto again = load();
	ASSERT_TRUE(again);
	again->rmmod(rmmod);
	EXPECT_TRUE(vk::take_splats().empty());
}

// Mask 1 << 3 expects four reports because _Teardown keeps both kobjects along with the files.
// RunningWork also leaks the queue, since destroying it would wait for the slow item to finish.
// The two pages come from the order 1 allocation.
INSTANTIATE_TEST_SUITE_P(
	Unload, Leaks,
	::testing::Values(LeakCase{"Timer", 1 << 0, {"timer"}}, LeakCase{"Workqueue", 1 << 1, {"workqueue TestWrk"}},
			  LeakCase{"Kobjects", 1 << 2, {"kobject 'sub' (/testmod/sub)", "kobject 'testmod' (/testmod)"}},
			  LeakCase{"FilesAndKobjects", 1 << 3,
				   {"sysfs file /testmod/sub/value", "sysfs file /testmod/sub/blob", "kobject 'sub'",
				    "kobject 'testmod'"}},
			  LeakCase{"Pages", 1 << 4, {"2 page(s)"}},
			  LeakCase{"DeviceFile", 1 << 5, {"file /dev/testdev left open"}},
			  LeakCase{"RunningWork", 1 << 6 | 1 << 1,
				   {"still running on TestWrk", "workqueue TestWrk not destroyed"}}),
	[](const auto &info) { return std::string(info.param.name); });

} // namespace
