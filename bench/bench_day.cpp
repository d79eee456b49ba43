// A simulated day of the loaded module on the simulated board, in virtual time:
// 28,800 poll cycles, a backlight change every minute and an RTC read every
// minute. Reports the wall time of the day pinned to one host CPU (as under
// taskset) and free to move between CPUs.
#include <fcntl.h>
#include <time.h>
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

double thread_cpu_ms()
{
	timespec ts{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A fixed plain loop, timed right after each day on the same thread: this host's
// CPUs change speed from minute to minute (seen: 77 or 104 ms for the same loop on
// one core), and this shows which speed a day's figure was taken at.
double reference_loop_ms()
{
	const auto start = std::chrono::steady_clock::now();
	std::uint32_t x = 1;
	for (int i = 0; i < 20'000'000; ++i)
		x = x * 1664525u + 1013904223u;
	asm volatile("" : : "r"(x));
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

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
	// The day runs on this thread alone (kernel threads are fibers on it), so its CPU
	// time next to its wall time shows how much of a CPU the host gave it.
	const double cpu_start = thread_cpu_ms();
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
	const double cpu_ms = thread_cpu_ms() - cpu_start;
	(*mod)->rmmod(insmod);
	if (!vk::splats().empty()) {
		r.fail("the kernel reported a splat");
		return false;
	}
	r.record(pinned ? "pinned_ms" : "free_ms", ms);
	r.record(pinned ? "pinned_cpu_ms" : "free_cpu_ms", cpu_ms);
	r.record("reference_ms", reference_loop_ms());
	r.record("poll_cycles", static_cast<double>(board.status().bus.polls));
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	bench::Harness h("bench_day", argc, argv);
	h.goal("P1", "pinned_ms", "a simulated day (polls, backlight, RTC), on one CPU", "ms", bench::Aim::below(250));
	h.goal("P1", "free_ms", "a simulated day, free to move", "ms", bench::Aim::below(250));
	h.figure("pinned_cpu_ms", "  its CPU time, on one CPU", "ms");
	h.figure("free_cpu_ms", "  its CPU time, free to move", "ms");
	h.figure("reference_ms", "a fixed plain loop after each day (the host's speed then)", "ms");
	h.figure("poll_cycles", "poll cycles in the day (the bus decoder's count)", "cycles");
	h.add("pinned", [](bench::Run &r) { return simulated_day(r, true); });
	h.add("free", [](bench::Run &r) { return simulated_day(r, false); });
	return h.main();
}
