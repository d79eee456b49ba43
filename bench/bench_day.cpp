// A simulated day of the loaded module on the simulated board, in virtual time:
// 28,800 poll cycles, a backlight change every minute and an RTC read every
// minute. Reports the wall time of the day pinned to one host CPU (as under
// taskset) and free to move between CPUs.
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include "vk/log.hpp"
#include "vk/fs.hpp"
#include "vk/kernel.hpp"
#include "vk/module.hpp"
#include "vk/splat.hpp"
#include "harness.hpp"
#include "module_path.hpp"
#include <vsim/board.hpp>
#include <vsim/spidev.hpp>

namespace {

constexpr std::uint64_t kTicksPerMinute = 60'000;
constexpr int kMinutes = 24 * 60;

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

// One simulated day; false (with the reason) when something in it failed.
bool simulated_day(bench::Run &r, bool pinned)
{
	std::optional<bench::PinnedToOneCpu> pin;
	if (pinned && !pin.emplace().ok()) {
		r.fail("cannot pin to one CPU");
		return false;
	}
	vk::Kernel kernel;
	vsim::Board board(vsim::BoardConfig::defaults(), vsim::kernel_clock());
	vsim::Spidev dev(std::string(vsim::kSpidevPath), board.slave(), board.lock(), board.faults());
	vk::Process insmod("insmod", 1), user("slider", 100);
	auto mod = vk::Module::insmod(module_path(), insmod);
	if (!mod) {
		r.fail("insmod failed");
		return false;
	}
	const auto start = std::chrono::steady_clock::now();
	for (int minute = 0; minute < kMinutes; ++minute) {
		if (write_file(user, "/vumo/tiva/backlight/dutycycle", std::to_string(20 + minute % 60)) <= 0 ||
		    read_file(user, "/vumo/tiva/rtc/iso8601") <= 0) {
			r.fail("an attribute access failed");
			return false;
		}
		vk::run_ticks(kTicksPerMinute);
	}
	const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	(*mod)->rmmod(insmod);
	if (!vk::splats().empty()) {
		r.fail("the kernel reported a splat");
		return false;
	}
	r.record(pinned ? "pinned_ms" : "free_ms", ms);
	r.record("poll_cycles", static_cast<double>(board.status().bus.polls));
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	bench::Harness h("bench_day", argc, argv);
	h.goal("P1", "pinned_ms", "a simulated day (polls, backlight, RTC), on one CPU", "ms", bench::Aim::below(250));
	h.goal("P1", "free_ms", "a simulated day, free to move", "ms", bench::Aim::below(250));
	h.figure("poll_cycles", "poll cycles in the day (the bus decoder's count)", "cycles");
	h.add("pinned", [](bench::Run &r) { return simulated_day(r, true); });
	h.add("free", [](bench::Run &r) { return simulated_day(r, false); });
	return h.main();
}
