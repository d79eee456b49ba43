// The board's memory under many readers: 128 processes open, read and close value
// files in a loop for 60 s; the board's RSS before, every second from 10 s to
// 60 s of it, and 5 s after the readers stopped. Flat means that from 10 s on it
// never rises more than 2 MiB above what it was at 10 s: the growth to 60 s
// and the highest rise in between are both judged, so a peak that falls back
// before the end is not hidden. The most threads seen tells how many workers
// the load kept busy at once. Starts a board of its own for each run.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.hpp"
#include "own_board.hpp"
#include "process_stats.hpp"

namespace {

constexpr int kReaders = 128;
constexpr auto kWarm = std::chrono::seconds(10);
constexpr auto kRun = std::chrono::seconds(60);

const char *const kValueFiles[] = {"adc/UVers", "adc/UBatV3", "adc/TempBoard", "uptime", "firmware/version"};

[[noreturn]] void read_forever(const std::vector<std::string> &files)
{
	char buf[4096];
	for (std::size_t i = 0;; ++i) {
		int fd = ::open(files[i % files.size()].c_str(), O_RDONLY);
		if (fd >= 0) {
			(void)!::read(fd, buf, sizeof buf);
			::close(fd);
		}
	}
}

bool run(bench::Run &r)
{
	bench::OwnBoard board;
	std::vector<std::string> files;
	for (const char *f : kValueFiles)
		files.push_back(board.mount() + "/vumo/tiva/" + f);
	const double start = bench::rss_mib(board.pid());
	if (start < 0 || ::access(files[0].c_str(), R_OK) != 0) {
		r.fail("the board did not come up (is /dev/fuse usable?)");
		return false;
	}
	std::vector<pid_t> kids;
	for (int i = 0; i < kReaders; ++i) {
		pid_t pid = ::fork();
		if (pid == 0)
			read_forever(files);
		if (pid > 0)
			kids.push_back(pid);
	}
	const auto t0 = std::chrono::steady_clock::now();
	int most_threads = 0;
	auto sample = [&](std::chrono::seconds at) {
		std::this_thread::sleep_until(t0 + at);
		most_threads = std::max(most_threads, bench::threads(board.pid()));
		return bench::rss_mib(board.pid());
	};
	for (auto at = std::chrono::seconds(1); at < kWarm; ++at)
		sample(at);
	const double warm = sample(kWarm);
	double highest = warm, end = warm;
	for (auto at = kWarm + std::chrono::seconds(1); at <= kRun; ++at) {
		end = sample(at);
		highest = std::max(highest, end);
	}
	for (pid_t k : kids)
		::kill(k, SIGKILL);
	for (pid_t k : kids)
		::waitpid(k, nullptr, 0);
	std::this_thread::sleep_for(std::chrono::seconds(5));
	const double after = bench::rss_mib(board.pid());
	if (end < 0 || after < 0) {
		r.fail("the board died under the readers");
		return false;
	}
	r.record("rss_start_mib", start);
	r.record("rss_warm_mib", warm);
	r.record("rss_mib", end);
	r.record("rss_growth_mib", end - warm);
	r.record("rss_rise_mib", highest - warm);
	r.record("rss_after_mib", after);
	r.record("threads_most", most_threads);
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	bench::Harness h("bench_rss", argc, argv);
	h.goal("P6", "rss_growth_mib", "board RSS growth, 10 s to 60 s of 128 readers", "MiB", bench::Aim::at_most(2));
	h.goal("P6", "rss_rise_mib", "board RSS, highest from 10 s to 60 s over that at 10 s", "MiB",
	       bench::Aim::at_most(2));
	h.figure("rss_start_mib", "board RSS before the readers", "MiB");
	h.figure("rss_warm_mib", "board RSS after 10 s of 128 readers", "MiB");
	h.figure("rss_mib", "board RSS after 60 s of 128 readers", "MiB");
	h.figure("rss_after_mib", "board RSS 5 s after the readers stopped", "MiB");
	h.figure("threads_most", "most board threads at once under the readers", "");
	h.add("128 readers", run);
	return h.main();
}
