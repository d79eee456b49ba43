// The board's memory under many readers: 128 processes open, read and close value
// files in a loop for 60 s; the board's RSS before, after 10 s and after 60 s of
// it, and 5 s after the readers stopped. Flat means the growth from 10 s to
// 60 s stays within 2 MiB. Starts a board of its own for each run.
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
	std::this_thread::sleep_until(t0 + kWarm);
	const double warm = bench::rss_mib(board.pid());
	std::this_thread::sleep_until(t0 + kRun);
	const double end = bench::rss_mib(board.pid());
	for (pid_t k : kids)
		::kill(k, SIGKILL);
	for (pid_t k : kids)
		::waitpid(k, nullptr, 0);
	std::this_thread::sleep_for(std::chrono::seconds(5));
	const double after = bench::rss_mib(board.pid());
	r.record("rss_start_mib", start);
	r.record("rss_mib", end);
	r.record("rss_growth_mib", end - warm);
	r.record("rss_after_mib", after);
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	bench::Harness h("bench_rss", argc, argv);
	h.goal("P6", "rss_growth_mib", "board RSS growth, 10 s to 60 s of 128 readers", "MiB", bench::Aim::at_most(2));
	h.figure("rss_start_mib", "board RSS before the readers", "MiB");
	h.figure("rss_mib", "board RSS after 60 s of 128 readers", "MiB");
	h.figure("rss_after_mib", "board RSS 5 s after the readers stopped", "MiB");
	h.add("128 readers", run);
	return h.main();
}
