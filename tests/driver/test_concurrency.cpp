// Readers and writers in several user threads while the polls run: the lock
// checks (order, sleeping in the timer, mutex held on return) stay silent and
// every read sees whole values.
#include <fcntl.h>
#include <atomic>
#include <set>
#include <thread>
#include "fixture.hpp"

namespace vumotest {
namespace {

class Concurrency : public Driver {};

TEST_F(Concurrency, ReadersInSeveralThreadsWhilePollsRun)
{
	start();
	// The analog values move on every poll, so readers race with real stores.
	std::atomic<bool> stop{false};
	std::atomic<int> bad{0};
	std::atomic<long> reads{0};
	std::atomic<int> finished{0};
	const std::set<std::string> versions = {"-1 -1", "2 280"};
	auto reader = [&](int id) {
		vk::UserThread ut;
		vk::Process p("reader" + std::to_string(id), 3000 + id);
		const char *files[] = {"/vumo/tiva/adc/UVers", "/vumo/tiva/adc/TempTIVA", "/vumo/tiva/uptime",
				       "/vumo/tiva/firmware/version", "/vumo/tiva/did", "/vumo/tiva/mem/map"};
		for (int i = 0; i < 300 && !stop; ++i) {
			const char *path = files[(i + id) % 6];
			const int fd = vk::fs::open(p, path, O_RDONLY);
			if (fd < 0) {
				++bad;
				continue;
			}
			char buf[4096];
			long n = vk::fs::read(p, fd, buf, sizeof(buf));
			vk::fs::close(p, fd);
			if (n <= 0)
				++bad;
			else if (std::string_view(path).ends_with("version") && !versions.count(std::string(buf, n)))
				++bad;
			++reads;
			if (id == 0 && i % 10 == 0) {
				// A memory word in the reader's context competes for the SPI mutex.
				const int m = vk::fs::open(p, "/vumo/tiva/mem/mem", O_RDONLY);
				if (m >= 0) {
					std::uint32_t w;
					if (vk::fs::pread(p, m, &w, 4, 0x40000000) != 4)
						++bad;
					vk::fs::close(p, m);
				}
			}
			if (id == 1 && i % 25 == 0) {
				const int b = vk::fs::open(p, "/vumo/tiva/backlight/dutycycle", O_WRONLY);
				if (b >= 0) {
					std::string t = std::to_string(i % 101);
					if (vk::fs::write(p, b, t.data(), t.size()) != static_cast<long>(t.size()))
						++bad;
					vk::fs::close(p, b);
				}
			}
			vk::run_ticks(7 + id);
		}
		++finished;
	};
	std::vector<std::thread> threads;
	for (int id = 0; id < 4; ++id)
		threads.emplace_back(reader, id);
	// Drift the readings meanwhile.
	for (int k = 0; k < 8; ++k) {
		set_adc({static_cast<std::uint16_t>(1000 + k), 2458, 2048, 3593, 2949, static_cast<std::uint16_t>(2000 + k)});
		run(1000);
	}
	// This thread is a user thread too: it waits inside the kernel, or the clock
	// would stand still for the readers.
	while (finished < 4)
		run(10);
	for (auto &t : threads)
		t.join();
	stop = true;
	EXPECT_EQ(bad.load(), 0);
	EXPECT_EQ(reads.load(), 4 * 300);
	EXPECT_TRUE(vk::splats().empty());
	// The polls went on meanwhile.
	auto b = bursts(wire());
	std::size_t polls = 0;
	for (const auto &x : b)
		polls += !x.frames.empty() && x.frames.front().cmd == 0x20;
	EXPECT_GE(polls, 2u);
}

} // namespace
} // namespace vumotest
