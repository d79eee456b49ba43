// Loading and unloading: the tree and the order it is built and removed in,
// repeated loads, roll-back at every failing kernel call of the load, unloading
// while work runs.
#include <sys/stat.h>
#include <cerrno>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include "fixture.hpp"
#include "vk/faults.hpp"

namespace vumotest {
namespace {

struct Node {
	const char *path;
	bool dir;
	mode_t perm;
	bool binary;
	std::uint64_t size;
};

// Everything the load registers.
const Node kTree[] = {
	{"/vumo", true, 0, false, 0},
	{"/vumo/tiva", true, 0, false, 0},
	{"/vumo/tiva/did", false, 0444, false, 4096},
	{"/vumo/tiva/uptime", false, 0444, false, 4096},
	{"/vumo/tiva/backlight", true, 0, false, 0},
	{"/vumo/tiva/backlight/dutycycle", false, 0200, false, 4096},
	{"/vumo/tiva/backlight/period", false, 0200, false, 4096},
	{"/vumo/tiva/adc", true, 0, false, 0},
	{"/vumo/tiva/adc/UVers", false, 0444, false, 4096},
	{"/vumo/tiva/adc/UBatV3", false, 0444, false, 4096},
	{"/vumo/tiva/adc/TempBoard", false, 0444, false, 4096},
	{"/vumo/tiva/adc/UV5Vsys", false, 0444, false, 4096},
	{"/vumo/tiva/adc/UV3V6Bat", false, 0444, false, 4096},
	{"/vumo/tiva/adc/TempTIVA", false, 0444, false, 4096},
	{"/vumo/tiva/adc/AdcBin", false, 0444, true, 24},
	{"/vumo/tiva/firmware", true, 0, false, 0},
	{"/vumo/tiva/firmware/version", false, 0444, false, 4096},
	{"/vumo/tiva/firmware/image", false, 0200, true, 0},
	{"/vumo/tiva/mem", true, 0, false, 0},
	{"/vumo/tiva/mem/mem", false, 0644, true, 0},
	{"/vumo/tiva/mem/map", false, 0444, false, 4096},
	{"/vumo/tiva/rtc", true, 0, false, 0},
	{"/vumo/tiva/rtc/iso8601", false, 0444, false, 4096},
	{"/vumo/tiva/rtc/uxts64bin", false, 0644, true, 8},
	{"/vumo/tiva/rtc/ctrl", false, 0644, false, 4096},
	{"/vumo/tiva/rtc/type", false, 0444, false, 4096},
};

// Present only when the firmware buffer was obtained at load.
constexpr const char *kImage = "/vumo/tiva/firmware/image";

// The order in which directories and files appear at load.
const char *const kRegistration[] = {
	"/vumo",
	"/vumo/tiva",
	"/vumo/tiva/backlight",
	"/vumo/tiva/adc",
	"/vumo/tiva/firmware",
	"/vumo/tiva/mem",
	"/vumo/tiva/rtc",
	"/vumo/tiva/did",
	"/vumo/tiva/uptime",
	"/vumo/tiva/firmware/version",
	"/vumo/tiva/firmware/image",
	"/vumo/tiva/backlight/dutycycle",
	"/vumo/tiva/backlight/period",
	"/vumo/tiva/adc/UVers",
	"/vumo/tiva/adc/UBatV3",
	"/vumo/tiva/adc/TempBoard",
	"/vumo/tiva/adc/UV5Vsys",
	"/vumo/tiva/adc/UV3V6Bat",
	"/vumo/tiva/adc/TempTIVA",
	"/vumo/tiva/adc/AdcBin",
	"/vumo/tiva/mem/mem",
	"/vumo/tiva/mem/map",
	"/vumo/tiva/rtc/iso8601",
	"/vumo/tiva/rtc/uxts64bin",
	"/vumo/tiva/rtc/ctrl",
	"/vumo/tiva/rtc/type",
};

// The order in which unload (and the roll-back of a failed load) removes them:
// directories in reverse order of creation, each after its files.
const char *const kRemoval[] = {
	"/vumo/tiva/rtc/type",
	"/vumo/tiva/rtc/ctrl",
	"/vumo/tiva/rtc/uxts64bin",
	"/vumo/tiva/rtc/iso8601",
	"/vumo/tiva/rtc",
	"/vumo/tiva/mem/map",
	"/vumo/tiva/mem/mem",
	"/vumo/tiva/mem",
	"/vumo/tiva/firmware/image",
	"/vumo/tiva/firmware/version",
	"/vumo/tiva/firmware",
	"/vumo/tiva/adc/UVers",
	"/vumo/tiva/adc/UBatV3",
	"/vumo/tiva/adc/TempBoard",
	"/vumo/tiva/adc/UV5Vsys",
	"/vumo/tiva/adc/UV3V6Bat",
	"/vumo/tiva/adc/TempTIVA",
	"/vumo/tiva/adc/AdcBin",
	"/vumo/tiva/adc",
	"/vumo/tiva/backlight/dutycycle",
	"/vumo/tiva/backlight/period",
	"/vumo/tiva/backlight",
	"/vumo/tiva/uptime",
	"/vumo/tiva/did",
	"/vumo/tiva",
	"/vumo",
};

// Paths as the kernel reports them appearing and disappearing, in order.
class TreeLog {
public:
	TreeLog()
		: token_(vk::fs::subscribe_tree([this](const std::string &path, bool added) {
			  std::lock_guard lk(m_);
			  (added ? added_ : removed_).push_back(path);
		  }))
	{
	}
	~TreeLog() { vk::fs::unsubscribe_tree(token_); }
	TreeLog(const TreeLog &) = delete;
	TreeLog &operator=(const TreeLog &) = delete;

	std::vector<std::string> added()
	{
		std::lock_guard lk(m_);
		return added_;
	}
	std::vector<std::string> removed()
	{
		std::lock_guard lk(m_);
		return removed_;
	}
	void clear()
	{
		std::lock_guard lk(m_);
		added_.clear();
		removed_.clear();
	}

private:
	std::mutex m_;
	std::vector<std::string> added_, removed_;
	int token_;
};

std::vector<std::string> paths(std::span<const char *const> list)
{
	return {list.begin(), list.end()};
}

// The removal order restricted to what was created.
std::vector<std::string> removal_of(const std::vector<std::string> &created)
{
	std::vector<std::string> out;
	for (const char *p : kRemoval)
		if (std::find(created.begin(), created.end(), p) != created.end())
			out.emplace_back(p);
	return out;
}

class Lifecycle : public Driver {
protected:
	void expect_tree(bool with_image = true)
	{
		for (const auto &n : kTree) {
			SCOPED_TRACE(n.path);
			if (!with_image && std::string_view(n.path) == kImage) {
				EXPECT_FALSE(exists(n.path));
				continue;
			}
			auto st = vk::fs::stat(user_, n.path);
			ASSERT_TRUE(st.ok());
			EXPECT_EQ(st->is_dir, n.dir);
			if (n.dir)
				continue;
			EXPECT_EQ(st->mode & 07777, n.perm);
			EXPECT_EQ(st->is_binary, n.binary);
			EXPECT_EQ(st->size, n.size);
		}
		auto fw = vk::fs::readdir(user_, "/vumo/tiva/firmware");
		ASSERT_TRUE(fw.ok());
		std::set<std::string> names;
		for (const auto &e : *fw)
			names.insert(e.name);
		const std::set<std::string> expected =
			with_image ? std::set<std::string>{"version", "image"} : std::set<std::string>{"version"};
		EXPECT_EQ(names, expected);
	}
	vk::Process rmmod_{"rmmod", 1001};
};

TEST_F(Lifecycle, LoadsAndUnloadsAnyNumberOfTimes)
{
	boot();
	for (int i = 1; i <= 5; ++i) {
		SCOPED_TRACE(i);
		ASSERT_EQ(load(), 0);
		EXPECT_EQ(module_->license(), "Dual BSD/GPL");
		expect_tree();
		EXPECT_EQ(log_count("drv_init, Ctx: \"insmod\"-(1000), HZ: 1000\n"), static_cast<std::size_t>(i));
		// Every load starts with fresh statics: the version is unknown until its first poll.
		EXPECT_EQ(read_text("/vumo/tiva/firmware/version"), "-1 -1");
		run(100 * i);
		EXPECT_EQ(read_text("/vumo/tiva/firmware/version"), "2 280");
		module_->rmmod(rmmod_);
		module_.reset();
		EXPECT_EQ(log_count("drv_exit, Ctx: \"rmmod\"-(1001)\n"), static_cast<std::size_t>(i));
		EXPECT_FALSE(exists("/vumo"));
	}
	// Nothing of the module keeps the clock busy after the last unload.
	auto before = wire().size();
	run(10000);
	EXPECT_EQ(wire().size(), before);
}

TEST_F(Lifecycle, RegistersInCatalogueOrderAndRemovesChildrenFirst)
{
	boot();
	TreeLog log;
	ASSERT_EQ(load(), 0);
	EXPECT_EQ(log.added(), paths(kRegistration));
	EXPECT_TRUE(log.removed().empty());
	run(200);
	unload();
	EXPECT_EQ(log.removed(), paths(kRemoval));
	EXPECT_EQ(log.added(), paths(kRegistration));
}

TEST_F(Lifecycle, FirstPollRunsAtLoad)
{
	boot();
	ASSERT_EQ(load(), 0);
	std::uint64_t t0 = tick();
	auto b = run_bursts(1);
	ASSERT_GE(b.size(), 1u);
	EXPECT_EQ(b[0].begin_tick, t0);
	ASSERT_FALSE(b[0].frames.empty());
	EXPECT_EQ(b[0].frames[0].cmd, 0x20);
}

// The load-time calls and what their failure logs.
const std::map<std::string, std::string> kLoadCalls = {
	{"kobject_create_and_add", "kobject_create_and_add failed\n"},
	{"sysfs_create_file", "sysfs_create_file failed\n"},
	{"sysfs_create_bin_file", "sysfs_create_file failed\n"},
	{"create_workqueue", "create_workqueue failed!\n"},
	{"queue_work", "drv_init: queue_work failed\n"},
	{"__get_free_pages", ""},
};

TEST_F(Lifecycle, EveryFailingLoadCallRollsBackWithENOMEM)
{
	boot();
	std::vector<std::string> names;
	for (const auto &[name, msg] : kLoadCalls)
		names.push_back(name);
	TreeLog tree;
	auto swept = vk::faults::sweep(
		[&](const std::optional<vk::faults::Point> &pt) {
			SCOPED_TRACE(pt ? pt->name + " #" + std::to_string(pt->nth) : std::string("no fault"));
			auto mark = log_mark();
			tree.clear();
			int rc = load();
			// What was created is a prefix of the registration order, and it goes
			// again in the removal order.
			auto created = tree.added();
			auto all = paths(kRegistration);
			const bool no_buffer = pt && pt->name == "__get_free_pages";
			if (no_buffer)
				std::erase(all, kImage);
			ASSERT_LE(created.size(), all.size());
			EXPECT_TRUE(std::equal(created.begin(), created.end(), all.begin()));
			if (!pt || pt->name == "__get_free_pages") {
				// Without the firmware buffer the module still comes up.
				ASSERT_EQ(rc, 0);
				expect_tree(!no_buffer);
				unload();
				EXPECT_EQ(tree.removed(), removal_of(all));
				return;
			}
			EXPECT_EQ(rc, -ENOMEM);
			EXPECT_FALSE(loaded());
			EXPECT_FALSE(exists("/vumo"));
			EXPECT_EQ(tree.removed(), removal_of(created));
			auto lines = log_since(mark);
			EXPECT_NE(std::find(lines.begin(), lines.end(), kLoadCalls.at(pt->name)), lines.end());
			EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
						[](const std::string &l) { return l.starts_with("drv_init, Ctx"); }),
				  0);
		},
		names, -ENOMEM);
	std::map<std::string, unsigned> per_name;
	for (const auto &p : swept)
		++per_name[p.name];
	// Seven directories, fifteen text files, four binary files, one queue, one
	// first poll, one firmware buffer.
	EXPECT_EQ(per_name["kobject_create_and_add"], 7u);
	EXPECT_EQ(per_name["sysfs_create_file"], 15u);
	EXPECT_EQ(per_name["sysfs_create_bin_file"], 4u);
	EXPECT_EQ(per_name["create_workqueue"], 1u);
	EXPECT_EQ(per_name["queue_work"], 1u);
	EXPECT_EQ(per_name["__get_free_pages"], 1u);
	// A clean load after all that.
	ASSERT_EQ(load(), 0);
	run(200);
	EXPECT_EQ(read_text("/vumo/tiva/firmware/version"), "2 280");
}

// Every injectable call of a load, its first poll and the unload, failing once:
// a failing load call rolls back; any other failure is survived, and the module
// unloads without leaving anything behind.
TEST_F(Lifecycle, EveryFailingCallOfALoadAndItsFirstPollIsSurvived)
{
	boot();
	auto swept = vk::faults::sweep([&](const std::optional<vk::faults::Point> &pt) {
		SCOPED_TRACE(pt ? pt->name + " #" + std::to_string(pt->nth) : std::string("no fault"));
		int rc = load();
		if (pt && kLoadCalls.count(pt->name) && pt->name != "__get_free_pages") {
			EXPECT_EQ(rc, -ENOMEM);
			EXPECT_FALSE(exists("/vumo"));
			return;
		}
		ASSERT_EQ(rc, 0);
		run(200);
		EXPECT_TRUE(exists("/vumo/tiva/adc/AdcBin"));
		unload();
		EXPECT_FALSE(exists("/vumo"));
	});
	std::set<std::string> names;
	for (const auto &p : swept)
		names.insert(p.name);
	EXPECT_TRUE(names.count("filp_open"));
	EXPECT_TRUE(names.count("SPI_IOC_MESSAGE"));
	EXPECT_TRUE(names.count("kobject_create_and_add"));
}

// A memory access in progress in another process when the module unloads: the
// unload waits for it to finish before the files, and then the buffer, go.
TEST_F(Lifecycle, UnloadWaitsForAnAccessInProgress)
{
	start();
	ASSERT_EQ(run_bursts(1).size(), 1u);
	arm({vsim::FrameFaultKind::NoAck, 0x58, 0}); // the access waits 2000 ticks for its ACK
	clear_wire();
	std::atomic<long> result{1};
	std::atomic<bool> ready{false};
	std::thread reader([&] {
		vk::UserThread ut;
		ready = true; // from here on the clock waits for this thread too
		vk::Process p("dd", 4000);
		const int fd = vk::fs::open(p, "/vumo/tiva/mem/mem", O_RDONLY);
		if (fd < 0) {
			result = fd;
			return;
		}
		std::uint32_t w = 0;
		result = vk::fs::pread(p, fd, &w, 4, 0x400FE000);
		vk::fs::close(p, fd);
	});
	while (!ready)
		std::this_thread::yield();
	// Until the reader's request is on the wire (waiting inside the kernel lets it run).
	for (int i = 0; i < 100 && frames().empty(); ++i)
		run(1);
	EXPECT_FALSE(frames().empty());
	std::uint64_t t0 = tick();
	unload();
	reader.join();
	EXPECT_EQ(result.load(), -EIO);
	EXPECT_GE(tick(), t0 + 1900);
	EXPECT_EQ(log_count("mem_read: TivaCmdGetAddress failed (-62)\n"), 1u);
	EXPECT_FALSE(exists("/vumo"));
}

// Unloading at various moments of the work: the unload waits, and afterwards no
// timer and no work item is left (the unload checks would splat).
struct UnloadCase {
	const char *name;
	std::uint64_t after; // ticks after the load
	bool ping_no_ack;    // first poll waits 2000 ticks for an ACK
	bool backlight;	     // a backlight write right after the load
};

class UnloadDuringWork : public Lifecycle, public ::testing::WithParamInterface<UnloadCase> {};

TEST_P(UnloadDuringWork, LeavesNothingBehind)
{
	const auto &c = GetParam();
	boot();
	if (c.ping_no_ack)
		arm({vsim::FrameFaultKind::NoAck, std::nullopt, 0});
	ASSERT_EQ(load(), 0);
	if (c.backlight) {
		ASSERT_EQ(write_text("/vumo/tiva/backlight/dutycycle", "40"), 2);
	}
	run(c.after);
	unload();
	EXPECT_FALSE(exists("/vumo"));
	auto before = wire().size();
	run(10000);
	EXPECT_EQ(wire().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Moments, UnloadDuringWork,
			 ::testing::Values(UnloadCase{"at_once", 0, false, false}, UnloadCase{"in_first_poll", 3, false, false},
					   UnloadCase{"in_pause", 9, false, false},
					   UnloadCase{"between_polls", 500, false, false},
					   UnloadCase{"long_poll_across_expiry", 1500, true, false},
					   UnloadCase{"at_expiry", 1000, false, false},
					   UnloadCase{"in_backlight_item", 1001, false, true},
					   UnloadCase{"in_second_poll", 3040, false, false}),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vumotest
