// Cost of one open + read + close of a text attribute through vk::fs (what the
// FUSE bridge pays per request, without FUSE).
#include <chrono>
#include <cstdio>

#include "harness.hpp"
#include "vk/fs.hpp"
#include "vk/kernel.hpp"
#include "../kernel/src/kernel/sched.hpp"
#include "linux/fcntl.h"
#include "linux/kobject.h"
#include "linux/sysfs.h"

namespace {

// Formats a constant, so each round does the same work; it returns 6, the length of the text.
ssize_t uptime_show(kobject *, kobj_attribute *, char *buf) { return std::sprintf(buf, "%d", 123456); }
kobj_attribute g_uptime = __ATTR(uptime, 0444, uptime_show, nullptr);

constexpr int kRounds = 20000;

} // namespace

int main(int argc, char **argv)
{
	bench::Harness h("bench_sysfs", argc, argv);
	h.figure("us", "open+read+close of a text attribute by vk::fs (mean of 20,000)", "us");
	vk::Kernel kernel;
	vk::Process cat("cat", 42);
	kobject *dir;
	{
		vk::detail::ProcessEntry e(cat);
		dir = kobject_create_and_add("bench", nullptr);
		sysfs_create_file(dir, &g_uptime.attr);
	}
	h.add("open+read+close", [&](bench::Run &r) {
		char buf[64];
		const auto t0 = std::chrono::steady_clock::now();
		for (int i = 0; i < kRounds; ++i) {
			const int fd = vk::fs::open(cat, "/bench/uptime", O_RDONLY);
			// A read of 0 bytes counts as a failure too, since the attribute has text to give; the
			// case then ends without recording a time.
			if (fd < 0 || vk::fs::read(cat, fd, buf, sizeof buf) <= 0) {
				r.fail("open or read failed");
				return false;
			}
			vk::fs::close(cat, fd);
		}
		const std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - t0;
		// The loop's total over its rounds: 50 ms in all would give 50,000 us / 20,000 = 2.5 us.
		r.record("us", d.count() / kRounds);
		return true;
	});
	const int status = h.main();
	// The file has to stay until h.main() returns, as the case opens it in every round. e is
	// declared after kernel, so it is destroyed first.
	vk::detail::ProcessEntry e(cat);
	sysfs_remove_file(dir, &g_uptime.attr);
	kobject_put(dir);
	return status;
}
