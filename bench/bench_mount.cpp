// Latency of open+read+close of adc/UVers through the vumosim mount, side by side
// with the same on a real sysfs attribute of this machine and on a do-nothing FUSE
// file system mounted with the same options (the floor FUSE itself sets); prints
// the medians and the two ratios of each run. Starts its own vumosim on a temporary mount, or
// uses the one VUMO_SYSFS names.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.hpp"
#include "null_fuse.hpp"
#include "own_board.hpp"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 4000;

// Candidates for a small readable attribute of the host's own sysfs.
const char *const kHostFiles[] = {
	"/sys/kernel/mm/transparent_hugepage/enabled",
	"/sys/kernel/profiling",
	"/sys/devices/system/cpu/online",
	"/sys/power/state",
};

bool open_read_close(const char *path)
{
	char buf[4096];
	int fd = ::open(path, O_RDONLY);
	if (fd < 0)
		return false;
	ssize_t n = ::read(fd, buf, sizeof buf);
	::close(fd);
	return n > 0;
}

double median_us(std::vector<double> v)
{
	std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	const char *host = nullptr;
	for (const char *f : kHostFiles)
		if (open_read_close(f)) {
			host = f;
			break;
		}
	if (!host) {
		std::fprintf(stderr, "bench_mount: no readable sysfs attribute on this machine\n");
		return 1;
	}

	std::unique_ptr<bench::OwnBoard> own;
	std::string sysfs;
	if (const char *env = std::getenv("VUMO_SYSFS")) {
		sysfs = env;
	} else {
		own = std::make_unique<bench::OwnBoard>();
		sysfs = own->mount();
	}
	std::string board = sysfs + "/vumo/tiva/adc/UVers";
	if (!open_read_close(board.c_str())) {
		std::fprintf(stderr, "bench_mount: cannot read %s (is /dev/fuse usable?)\n", board.c_str());
		return 1;
	}

	bench::NullFuse null_fs;
	std::string floor = null_fs.file();
	if (!null_fs.ok() || !open_read_close(floor.c_str())) {
		std::fprintf(stderr, "bench_mount: the do-nothing FUSE file system did not mount\n");
		return 1;
	}

	bench::Harness h("bench_mount", argc, argv);
	h.goal("P2", "ratio_null_fuse", "open+read+close of adc/UVers, mount / do-nothing FUSE", "x",
	       bench::Aim::at_most(1.2));
	h.figure("ratio_sysfs", "the same, mount against the host's sysfs", "x");
	h.figure("mount_us", "open+read+close through the mount (median)", "us");
	h.figure("floor_us", "open+read+close, do-nothing FUSE (median)", "us");
	h.figure("sysfs_us", "open+read+close, host sysfs (median)", "us");
	// Interleaved, so all see the same machine load; a warm-up round first.
	h.add("mount, floor, sysfs", [&](bench::Run &r) {
		std::vector<double> mount_us, host_us, floor_us;
		for (int i = 0; i < 100; ++i)
			open_read_close(board.c_str()), open_read_close(host), open_read_close(floor.c_str());
		for (int i = 0; i < kRounds; ++i) {
			auto t0 = Clock::now();
			open_read_close(board.c_str());
			auto t1 = Clock::now();
			open_read_close(host);
			auto t2 = Clock::now();
			open_read_close(floor.c_str());
			auto t3 = Clock::now();
			mount_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
			host_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
			floor_us.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
		}
		const double m = median_us(mount_us), hs = median_us(host_us), f = median_us(floor_us);
		r.record("mount_us", m);
		r.record("floor_us", f);
		r.record("sysfs_us", hs);
		r.record("ratio_null_fuse", m / f);
		r.record("ratio_sysfs", m / hs);
		return true;
	});
	return h.main();
}
