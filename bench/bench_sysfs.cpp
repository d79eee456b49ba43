// Cost of one open + read + close of a text attribute through vk::fs (what the
// FUSE bridge pays per request, without FUSE).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "vk/fs.hpp"
#include "vk/kernel.hpp"
#include "../kernel/src/kernel/sched.hpp"
#include "linux/fcntl.h"
#include "linux/kobject.h"
#include "linux/sysfs.h"

namespace {

ssize_t uptime_show(kobject *, kobj_attribute *, char *buf) { return std::sprintf(buf, "%d", 123456); }
kobj_attribute g_uptime = __ATTR(uptime, 0444, uptime_show, nullptr);

void BM_OpenReadClose(benchmark::State &state)
{
	vk::Kernel kernel;
	vk::Process cat("cat", 42);
	kobject *dir;
	{
		vk::detail::ProcessEntry e(cat);
		dir = kobject_create_and_add("bench", nullptr);
		sysfs_create_file(dir, &g_uptime.attr);
	}
	char buf[64];
	for (auto _ : state) {
		const int fd = vk::fs::open(cat, "/bench/uptime", O_RDONLY);
		long n = vk::fs::read(cat, fd, buf, sizeof buf);
		vk::fs::close(cat, fd);
		benchmark::DoNotOptimize(n);
	}
	vk::detail::ProcessEntry e(cat);
	sysfs_remove_file(dir, &g_uptime.attr);
	kobject_put(dir);
}
BENCHMARK(BM_OpenReadClose);

} // namespace

BENCHMARK_MAIN();
