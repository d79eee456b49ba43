// Concurrent users of the module under seeded preemption: at every kernel-call
// boundary (mutex, sleep, queue_work, sysfs handler entry) the kernel may switch
// tasks, and it picks the next task, in an order the seed fixes. Many seeds of
// attribute readers and writers, the memory window, the RTC files, two writers of
// firmware images and a module unload, each checked for: no splat (lock order,
// sleeping in atomic context, mutex held on return), no hang, the busy flag free
// at the end unless an image waits (then the upload runs and the flash holds one
// writer's image whole), every memory word reading back what its own writer
// wrote, every result one its operation can give.
//
// A failing seed is named in the failure and replays exactly (same kernel log,
// same ticks); VUMO_INTERLEAVE_SEED=N runs that seed alone.
#include <fcntl.h>
#include <atomic>
#include <cstdlib>
#include <set>
#include <sstream>
#include "fixture.hpp"
#include "../support/fw_image.hpp"

namespace vumotest {
namespace {

constexpr std::uint64_t kFirstSeed = 1;
constexpr std::uint64_t kSeeds = 48;
constexpr const char *kImagePath = "/vumo/tiva/firmware/image";
using Bytes = std::vector<std::uint8_t>;

// What went wrong in one user, as text (empty: nothing).
class Faults {
public:
	void add(const std::string &what)
	{
		std::lock_guard lk(m_);
		if (text_.size() < 2000)
			text_ += what + "\n";
	}
	std::string text()
	{
		std::lock_guard lk(m_);
		return text_;
	}

private:
	std::mutex m_;
	std::string text_;
};

class Storm : public Driver {
protected:
	// One open-operate-close as the process p; a result outside allowed is a fault.
	// After the unload began, the files may be gone (-ENOENT at open, -ENODEV after).
	long op(const vk::Process &p, const char *path, int flags, const std::function<long(int)> &f,
		const std::set<long> &allowed, Faults &faults)
	{
		const int fd = vk::fs::open(p, path, flags);
		if (fd < 0) {
			if (!(unloading_ && fd == -ENOENT))
				faults.add(std::string("open ") + path + ": " + std::to_string(fd));
			return fd;
		}
		long r = f(fd);
		vk::fs::close(p, fd);
		if (!allowed.count(r) && !(unloading_ && r == -ENODEV))
			faults.add(std::string(path) + ": " + std::to_string(r));
		return r;
	}

	void reader(int id, Faults &faults)
	{
		vk::Process p("reader" + std::to_string(id), 3000 + id);
		const char *files[] = {"/vumo/tiva/adc/UVers", "/vumo/tiva/uptime", "/vumo/tiva/firmware/version",
				       "/vumo/tiva/rtc/iso8601", "/vumo/tiva/mem/map", "/vumo/tiva/rtc/type"};
		for (int i = 0; i < 24; ++i) {
			const char *path = files[(i + id) % std::size(files)];
			const int fd = vk::fs::open(p, path, O_RDONLY);
			if (fd < 0) {
				if (!(unloading_ && fd == -ENOENT))
					faults.add(std::string("open ") + path + ": " + std::to_string(fd));
				continue;
			}
			char buf[4096];
			long n = vk::fs::read(p, fd, buf, sizeof buf);
			vk::fs::close(p, fd);
			// The RTC's text fails while the busy flag is claimed.
			bool rtc = std::string_view(path).find("/rtc/") != std::string_view::npos;
			if (n <= 0 && !(rtc && n == -EBUSY) && !(unloading_ && n == -ENODEV))
				faults.add(std::string("read ") + path + ": " + std::to_string(n));
			vk::run_ticks(3 + id);
		}
	}

	// Each memory user owns its words: what it reads back is what it wrote.
	void memory_user(int id, Faults &faults)
	{
		vk::Process p("mem" + std::to_string(id), 4000 + id);
		for (std::uint32_t i = 0; i < 12; ++i) {
			std::int64_t address = 0x20000100 + 0x40 * id + 4 * (i % 4);
			std::uint32_t value = 0xA5000000u | (id << 16) | i, back = 0;
			long w = op(p, "/vumo/tiva/mem/mem", O_WRONLY,
				    [&](int fd) { return vk::fs::pwrite(p, fd, &value, 4, address); }, {4, -EBUSY}, faults);
			long r = op(p, "/vumo/tiva/mem/mem", O_RDONLY,
				    [&](int fd) { return vk::fs::pread(p, fd, &back, 4, address); }, {4, -EBUSY}, faults);
			if (w == 4 && r == 4 && back != value) {
				std::ostringstream s;
				s << "mem 0x" << std::hex << address << " wrote " << value << " read " << back;
				faults.add(s.str());
			}
			vk::run_ticks(5);
		}
	}

	void backlight_user(Faults &faults)
	{
		vk::Process p("slider", 5000);
		for (int i = 0; i < 16; ++i) {
			std::string duty = std::to_string((i * 37) % 101);
			op(p, "/vumo/tiva/backlight/dutycycle", O_WRONLY,
			   [&](int fd) { return vk::fs::write(p, fd, duty.data(), duty.size()); },
			   {static_cast<long>(duty.size())}, faults);
			if (i % 4 == 0)
				op(p, "/vumo/tiva/backlight/period", O_WRONLY,
				   [&](int fd) { return vk::fs::write(p, fd, "20000", 5); }, {5}, faults);
			vk::run_ticks(11);
		}
	}

	// The RTC's users claim the busy flag; one that finds it claimed gets -EBUSY.
	void rtc_user(int id, Faults &faults)
	{
		vk::Process p("hwclock" + std::to_string(id), 6000 + id);
		for (int i = 0; i < 8; ++i) {
			const char cmd[] = {static_cast<char>('1' + (i + id) % 3), '\n'};
			op(p, "/vumo/tiva/rtc/ctrl", O_WRONLY, [&](int fd) { return vk::fs::write(p, fd, cmd, 2); },
			   {2, -EBUSY, -524 /* -ENOTSUPP */}, faults);
			std::int64_t t = 1900000000 + i;
			op(p, "/vumo/tiva/rtc/uxts64bin", O_WRONLY, [&](int fd) { return vk::fs::write(p, fd, &t, 8); },
			   {8, -EBUSY}, faults);
			op(p, "/vumo/tiva/rtc/uxts64bin", O_RDONLY,
			   [&](int fd) { return vk::fs::pread(p, fd, &t, 8, 0); }, {8, -EBUSY}, faults);
			vk::run_ticks(13);
		}
	}

	// Writes the image in pieces, twice, or until an image was accepted (maybe
	// the other writer's); a piece refused while an RTC user holds the busy flag
	// is written again a little later.
	void image_writer(const Bytes &img, std::size_t piece, int id, Faults &faults)
	{
		vk::Process p("writer" + std::to_string(id), 7000 + id);
		int busy = 0;
		for (int attempt = 0; attempt < 2; ++attempt)
			for (std::size_t off = 0; off < img.size(); off += piece) {
				const std::size_t n = std::min(piece, img.size() - off);
				long r = op(p, kImagePath, O_WRONLY,
					    [&](int fd) {
						    return vk::fs::pwrite(p, fd, img.data() + off, n, static_cast<std::int64_t>(off));
					    },
					    // another writer's bytes in the buffer make the image refused:
					    // no header or a bad CRC (-1), a bad length or bad text places
					    {static_cast<long>(n), -EBUSY, -1, -EINVAL, -EILSEQ}, faults);
				if (r == -EBUSY) {
					if (vk::log::contains("Image ready for upload!") || ++busy > 50)
						return;
					off -= piece;
					vk::run_ticks(17);
					continue;
				}
				vk::run_ticks(2);
			}
	}

	// One storm under the seed: checks every invariant and returns what identifies
	// the run (the kernel log with its times, the tick and the preemptions).
	std::string storm(std::uint64_t seed);

	std::atomic<bool> unloading_{false};
};

std::string Storm::storm(std::uint64_t seed)
{
	SCOPED_TRACE("seed " + std::to_string(seed) + " (replay: VUMO_INTERLEAVE_SEED=" + std::to_string(seed) + ")");
	unloading_ = false;
	vk::BootOptions options;
	options.preempt_seed = seed;
	boot(vsim::BoardConfig::defaults(), options);
	EXPECT_EQ(load(), 0);
	// The first poll sizes the memory window.
	run(2 * kPeriod);
	Faults faults;
	const Bytes a = make_fw_image({.length = 6000, .sw = 401});
	const Bytes b = make_fw_image({.length = 6000, .header_offset = 8, .sw = 402});
	{
		std::vector<std::unique_ptr<vk::UserThreadRunner>> users;
		for (int id = 0; id < 2; ++id)
			users.push_back(std::make_unique<vk::UserThreadRunner>([&, id] { reader(id, faults); }));
		for (int id = 0; id < 2; ++id)
			users.push_back(std::make_unique<vk::UserThreadRunner>([&, id] { memory_user(id, faults); }));
		users.push_back(std::make_unique<vk::UserThreadRunner>([&] { backlight_user(faults); }));
		for (int id = 0; id < 2; ++id)
			users.push_back(std::make_unique<vk::UserThreadRunner>([&, id] { rtc_user(id, faults); }));
		users.push_back(std::make_unique<vk::UserThreadRunner>([&] { image_writer(a, 4096, 1, faults); }));
		users.push_back(std::make_unique<vk::UserThreadRunner>([&] { image_writer(b, 1000, 2, faults); }));
		// Every other seed unloads the module while the users still run.
		if (seed % 2) {
			run(200 + seed * 7);
			unloading_ = true;
			unload();
		}
		for (auto &u : users)
			u->join();
	}
	EXPECT_EQ(faults.text(), "");
	if (loaded()) {
		if (busy_flag_held() > 0) {
			// Only an accepted image keeps the flag: its upload runs and gives it back.
			EXPECT_GE(log_count("KfwOnDataDropped: Image ready for upload!\n"), 1u) << "the busy flag is left claimed";
			EXPECT_TRUE(vk::run_until([] { return vk::log::contains("_FwUploadWorkProc: jiffies: "); },
						  std::chrono::seconds(120)));
			run(kPeriod);
			EXPECT_EQ(busy_flag_held(), 0) << "the busy flag is left claimed after the upload";
			auto f = board_->control_read("flash");
			Bytes flashed(f.begin(), f.begin() + static_cast<long>(std::min(a.size(), f.size())));
			EXPECT_TRUE(flashed == a || flashed == b) << "the flash holds neither writer's image whole";
		}
		// Polling goes on after the storm.
		std::string before = read_text("/vumo/tiva/uptime");
		run(4 * kPeriod);
		EXPECT_NE(read_text("/vumo/tiva/uptime"), before);
	}
	for (const auto &sp : vk::splats())
		ADD_FAILURE() << sp.kind << ":\n" << sp.text;
	std::string id = std::to_string(tick()) + " ticks, " + std::to_string(vk::preemptions()) + " preemptions\n";
	for (const auto &r : vk::log::records())
		id += std::to_string(r.time_ns) + " " + r.text;
	return id;
}

class Interleave : public Storm, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(Interleave, ConcurrentUsersKeepEveryInvariant)
{
	storm(GetParam());
}

// The same seed twice: the same kernel log, at the same times.
TEST_F(Storm, ASeedReplaysExactly)
{
	for (std::uint64_t seed : {3u, 8u}) {
		std::string first = storm(seed);
		TearDown();
		std::string second = storm(seed);
		TearDown();
		EXPECT_EQ(first, second) << "seed " << seed;
	}
}

std::vector<std::uint64_t> seeds()
{
	if (const char *one = std::getenv("VUMO_INTERLEAVE_SEED"))
		return {std::strtoull(one, nullptr, 10)};
	std::vector<std::uint64_t> v;
	for (std::uint64_t s = kFirstSeed; s < kFirstSeed + kSeeds; ++s)
		v.push_back(s);
	return v;
}

INSTANTIATE_TEST_SUITE_P(Seeds, Interleave, ::testing::ValuesIn(seeds()),
			 [](const auto &info) { return "seed_" + std::to_string(info.param); });

} // namespace
} // namespace vumotest
