// A simulated day of the loaded module on the simulated board, in virtual time:
// 28,800 poll cycles, a backlight change every minute and an RTC read every
// minute. Reports the wall time of the day (aim: under 1 s), with the kernel's
// tasks on one host CPU (BootOptions::one_host_cpu) and, for comparison, free
// to move between CPUs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <string>
#include "vk/log.hpp"
#include "vk/fs.hpp"
#include "vk/kernel.hpp"
#include "vk/module.hpp"
#include "vk/splat.hpp"
#include "module_path.hpp"
#include <vsim/board.hpp>
#include <vsim/spi_slave.hpp>
#include <vsim/spidev.hpp>

namespace {

constexpr std::uint64_t kTicksPerMinute = 60'000;
constexpr int kMinutes = 24 * 60;

// Counts the poll cycles: each begins with a ping frame (03 20 20) in a
// chip-select cycle of its own.
class PingCounter final : public vsim::SpiSlave {
public:
	explicit PingCounter(vsim::SpiSlave &inner) : inner_(inner) {}
	std::uint8_t transfer(std::uint8_t mosi) override
	{
		if (n_ < 3)
			head_[n_] = mosi;
		++n_;
		return inner_.transfer(mosi);
	}
	void select() override
	{
		inner_.select();
		n_ = 0;
	}
	void deselect() override
	{
		inner_.deselect();
		if (n_ == 3 && head_[0] == 0x03 && head_[1] == 0x20 && head_[2] == 0x20)
			++pings_;
	}
	void reset() override { inner_.reset(); }
	std::uint64_t pings() const { return pings_; }

private:
	vsim::SpiSlave &inner_;
	std::uint8_t head_[3] = {};
	unsigned n_ = 0;
	std::uint64_t pings_ = 0; // the board's lock serialises every call
};

long write_file(const vk::Process &p, const char *path, const std::string &text)
{
	const int fd = vk::fs::open(p, path, O_WRONLY);
	if (fd < 0)
		return fd;
	long n = vk::fs::write(p, fd, text.data(), text.size());
	vk::fs::close(p, fd);
	return n;
}

long read_file(const vk::Process &p, const char *path)
{
	const int fd = vk::fs::open(p, path, O_RDONLY);
	if (fd < 0)
		return fd;
	char buf[256];
	long n = vk::fs::read(p, fd, buf, sizeof buf);
	vk::fs::close(p, fd);
	return n;
}

void BM_SimulatedDay(benchmark::State &state)
{
	const bool one_cpu = state.range(0) != 0;
	std::uint64_t polls = 0;
	for (auto _ : state) {
		vk::BootOptions options;
		options.one_host_cpu = one_cpu;
		vk::Kernel kernel(options);
		vsim::Board board(vsim::BoardConfig::defaults(), vsim::kernel_clock());
		PingCounter counter(board.slave());
		vsim::Spidev dev(std::string(vsim::kSpidevPath), counter, board.lock(), board.faults());
		vk::Process insmod("insmod", 1), user("slider", 100);
		auto mod = vk::Module::insmod(module_path(), insmod);
		if (!mod) {
			state.SkipWithError("insmod failed");
			return;
		}
		auto start = std::chrono::steady_clock::now();
		for (int minute = 0; minute < kMinutes; ++minute) {
			if (write_file(user, "/vumo/tiva/backlight/dutycycle", std::to_string(20 + minute % 60)) <= 0 ||
			    read_file(user, "/vumo/tiva/rtc/iso8601") <= 0) {
				state.SkipWithError("an attribute access failed");
				return;
			}
			vk::run_ticks(kTicksPerMinute);
		}
		auto wall = std::chrono::steady_clock::now() - start;
		state.SetIterationTime(std::chrono::duration<double>(wall).count());
		(*mod)->rmmod(insmod);
		if (!vk::splats().empty()) {
			state.SkipWithError("the kernel reported a splat");
			return;
		}
		polls = counter.pings();
	}
	state.counters["poll_cycles"] = static_cast<double>(polls);
}

BENCHMARK(BM_SimulatedDay)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
