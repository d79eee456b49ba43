// Open+read+close through the vumosim mount side by side with the same on a
// do-nothing FUSE file system (vumo_nullfs: a process of its own with vumosim's
// options and flags, on a blocking loop), the floor FUSE itself sets, in three
// patterns: back to back on one file, five files in turn, and one read every
// 2 ms; for the last, the server CPU per read of each. Also against a real
// sysfs attribute of this machine. Starts its own vumosim on a temporary mount,
// or uses the one VUMO_SYSFS names (then without the CPU figures).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.hpp"
#include "null_fuse.hpp"
#include "own_board.hpp"
#include "placement.hpp"
#include "process_stats.hpp"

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
	if (!null_fs.ok() || !open_read_close(null_fs.file().c_str())) {
		std::fprintf(stderr, "bench_mount: the do-nothing FUSE file system did not mount\n");
		return 1;
	}
	std::vector<std::string> board_files, floor_files;
	for (const char *f : bench::NullFuse::kFiles) {
		board_files.push_back(sysfs + "/vumo/tiva/adc/" + f);
		floor_files.push_back(null_fs.file(f));
	}
	const pid_t board_pid = own ? own->pid() : -1;

	bench::Harness h("bench_mount", argc, argv);
	h.goal("P2", "ratio_b2b", "open+read+close back to back, mount / do-nothing FUSE", "x", bench::Aim::at_most(1.1));
	h.goal("P2", "ratio_turn", "the same, 5 files in turn", "x", bench::Aim::at_most(1.1));
	h.goal("P2", "ratio_2ms", "the same, one every 2 ms", "x", bench::Aim::at_most(1.1));
	if (board_pid > 0)
		h.goal("P2", "cpu_ratio", "server CPU per read one every 2 ms, mount / do-nothing", "x",
		       bench::Aim::at_most(1.2));
	h.figure("mount_us", "open+read+close through the mount, back to back", "us");
	h.figure("floor_us", "open+read+close, do-nothing FUSE, back to back", "us");
	if (board_pid > 0) {
		// Under load a server that sits on another CPU than the client's pays several
		// times as much per request (every wake-up crosses CPUs): these show which
		// of the two it was in a round.
		h.figure("mount_b2b_cpu_us", "  the board's CPU per read, back to back", "us");
		h.figure("floor_b2b_cpu_us", "  the do-nothing server's CPU per read, back to back", "us");
	}
	h.figure("mount_2ms_us", "through the mount, one every 2 ms", "us");
	h.figure("floor_2ms_us", "do-nothing FUSE, one every 2 ms", "us");
	if (board_pid > 0) {
		h.figure("mount_cpu_us", "the board's CPU per read, one every 2 ms", "us");
		h.figure("floor_cpu_us", "the do-nothing server's CPU per read, one every 2 ms", "us");
	}
	if (board_pid > 0) {
		h.figure("ratio_b2b_placed", "back to back, client and each server on a CPU of its own", "x");
		h.figure("mount_placed_us", "  through the mount, so placed", "us");
		h.figure("floor_placed_us", "  do-nothing FUSE, so placed", "us");
	}
	h.figure("ratio_sysfs", "back to back, mount against the host's sysfs", "x");
	h.figure("sysfs_us", "open+read+close, host sysfs", "us");

	// Mount and floor interleaved, so both see the same machine load; rounds
	// reads of files[i % files] on each, pause after each read.
	auto side_by_side = [](const std::vector<std::string> &mine, const std::vector<std::string> &theirs, int rounds,
			       std::chrono::microseconds pause, std::vector<double> &mine_us,
			       std::vector<double> &theirs_us) {
		for (int i = 0; i < rounds; ++i) {
			const std::size_t k = static_cast<std::size_t>(i) % mine.size();
			auto t0 = Clock::now();
			open_read_close(mine[k].c_str());
			auto t1 = Clock::now();
			if (pause.count())
				std::this_thread::sleep_for(pause);
			auto t2 = Clock::now();
			open_read_close(theirs[k].c_str());
			auto t3 = Clock::now();
			if (pause.count())
				std::this_thread::sleep_for(pause);
			mine_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
			theirs_us.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
		}
	};
	h.add("back to back, with sysfs", [&](bench::Run &r) {
		std::vector<double> mount_us, floor_us, host_us, unused;
		const std::vector<std::string> one_board{board_files[0]}, one_floor{floor_files[0]}, host_file{host};
		side_by_side(one_board, one_floor, 100, {}, unused, unused); // warm-up
		const double board0 = board_pid > 0 ? bench::cpu_ns(board_pid) : 0;
		const double floor0 = bench::cpu_ns(null_fs.pid());
		side_by_side(one_board, one_floor, kRounds, {}, mount_us, floor_us);
		if (board_pid > 0) {
			r.record("mount_b2b_cpu_us", (bench::cpu_ns(board_pid) - board0) / 1000.0 / kRounds);
			r.record("floor_b2b_cpu_us", (bench::cpu_ns(null_fs.pid()) - floor0) / 1000.0 / kRounds);
		}
		side_by_side(host_file, host_file, kRounds / 4, {}, host_us, unused);
		const double m = median_us(mount_us), f = median_us(floor_us), hs = median_us(host_us);
		r.record("mount_us", m);
		r.record("floor_us", f);
		r.record("sysfs_us", hs);
		r.record("ratio_b2b", m / f);
		r.record("ratio_sysfs", m / hs);
		return true;
	});
	h.add("in turn", [&](bench::Run &r) {
		std::vector<double> mount_us, floor_us;
		side_by_side(board_files, floor_files, kRounds, {}, mount_us, floor_us);
		r.record("ratio_turn", median_us(mount_us) / median_us(floor_us));
		return true;
	});
	h.add("every 2 ms", [&](bench::Run &r) {
		constexpr int kIsolated = 500;
		std::vector<double> mount_us, floor_us;
		const std::vector<std::string> one_board{board_files[0]}, one_floor{floor_files[0]};
		const double board0 = board_pid > 0 ? bench::cpu_ns(board_pid) : 0;
		const double floor0 = bench::cpu_ns(null_fs.pid());
		side_by_side(one_board, one_floor, kIsolated, std::chrono::milliseconds(2), mount_us, floor_us);
		const double m = median_us(mount_us), f = median_us(floor_us);
		r.record("mount_2ms_us", m);
		r.record("floor_2ms_us", f);
		r.record("ratio_2ms", m / f);
		if (board_pid > 0) {
			const double mc = (bench::cpu_ns(board_pid) - board0) / 1000.0 / kIsolated;
			const double fc = (bench::cpu_ns(null_fs.pid()) - floor0) / 1000.0 / kIsolated;
			r.record("mount_cpu_us", mc);
			r.record("floor_cpu_us", fc);
			r.record("cpu_ratio", mc / fc);
		}
		return true;
	});
	// Back to back again, but with the same placement for both servers: the client
	// on the CPU it is on, each server alone on another, half of the reads with the
	// two servers' CPUs swapped. Last, as it leaves them where it put them.
	cpu_set_t all;
	if (board_pid > 0 && ::sched_getaffinity(0, sizeof all, &all) == 0 && bench::cpus_of(all).size() >= 3)
		h.add("back to back, placed", [&](bench::Run &r) {
			bench::PinnedToOneCpu client;
			std::vector<int> others;
			for (int c : bench::cpus_of(all))
				if (c != ::sched_getcpu())
					others.push_back(c);
			std::vector<double> mount_us, floor_us, unused;
			const std::vector<std::string> one_board{board_files[0]}, one_floor{floor_files[0]};
			bool placed = client.ok();
			for (int half = 0; half < 2 && placed; ++half) {
				placed = bench::move_process(board_pid, bench::only(others[half])) &&
					 bench::move_process(null_fs.pid(), bench::only(others[1 - half]));
				side_by_side(one_board, one_floor, 100, {}, unused, unused); // settle
				side_by_side(one_board, one_floor, kRounds / 2, {}, mount_us, floor_us);
			}
			bench::move_process(board_pid, all);
			bench::move_process(null_fs.pid(), all);
			if (!placed) {
				r.fail("could not place the client or the servers");
				return false;
			}
			const double m = median_us(mount_us), f = median_us(floor_us);
			r.record("mount_placed_us", m);
			r.record("floor_placed_us", f);
			r.record("ratio_b2b_placed", m / f);
			return true;
		});
	return h.main();
}
