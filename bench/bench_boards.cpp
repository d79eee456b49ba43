// Many boards on one machine: 100 vumosim processes of this build started one
// right after the other, each on its own mount, then stopped together. Per board
// the time from its start to its ready file (the driver's first poll done); the
// start-to-ready time must stay flat across the boards, the last ones started
// among 99 others as quick as the first ones. Every board must come up, and exit
// 0 after SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "harness.hpp"
#include "spawn.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBoards = 100;
constexpr int kTen = 10; // the first and the last this many, side by side
constexpr auto kReadyBudget = std::chrono::seconds(60);
constexpr auto kStopBudget = std::chrono::seconds(60);

struct Board {
	pid_t pid = -1;
	fs::path ready;
	Clock::time_point started;
	double ready_ms = -1;
	int status = -1;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) { return bench::Spread::of(std::move(v)).median; }

// Kills and reaps what is left of a run that went wrong, and lazily detaches its
// mounts, so the next run starts clean.
void clean_up(std::vector<Board> &boards, const fs::path &dir)
{
	for (auto &b : boards)
		if (b.pid > 0 && b.status < 0)
			::kill(b.pid, SIGKILL);
	for (auto &b : boards)
		if (b.pid > 0 && b.status < 0)
			::waitpid(b.pid, &b.status, 0);
	for (int i = 0; i < kBoards; ++i) {
		const fs::path m = dir / std::to_string(i) / "sys";
		std::system(("fusermount3 -u -z " + m.string() + " 2>/dev/null").c_str());
	}
	std::error_code ec;
	fs::remove_all(dir, ec);
}

bool boards_run(bench::Run &r, const fs::path &bin)
{
	const fs::path dir = fs::temp_directory_path() / ("vumo-bench-boards-" + std::to_string(::getpid()));
	fs::create_directories(dir);
	const std::string exe = (bin / "vumosim").string();
	const std::string module = (bin.parent_path() / "lib" / "vumospi.so").string();
	std::vector<Board> boards(kBoards);
	for (int i = 0; i < kBoards; ++i) {
		const fs::path home = dir / std::to_string(i);
		fs::create_directories(home);
		Board &b = boards[i];
		b.ready = home / "ready";
		b.started = Clock::now();
		b.pid = bench::spawn({exe, "--mount", (home / "sys").string(), "--module", module, "--ready-file", b.ready.string()},
				     (home / "board.log").string(), bench::Stderr::ToStdout);
		if (b.pid < 0) {
			r.fail("cannot start board " + std::to_string(i));
			clean_up(boards, dir);
			return false;
		}
	}
	// Every board's ready file, looked for a thousand times a second.
	const auto give_up = Clock::now() + kReadyBudget;
	int pending = kBoards;
	while (pending > 0 && Clock::now() < give_up) {
		for (auto &b : boards) {
			if (b.ready_ms >= 0)
				continue;
			std::error_code ec;
			if (fs::exists(b.ready, ec)) {
				b.ready_ms = ms(Clock::now() - b.started);
				--pending;
			} else if (::waitpid(b.pid, &b.status, WNOHANG) == b.pid) {
				r.fail("a board exited before it was ready (see " + b.ready.parent_path().string() +
				       "/board.log)");
				b.pid = -1;
				clean_up(boards, dir);
				return false;
			}
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	if (pending > 0) {
		r.fail(std::to_string(pending) + " boards not ready within 60 s");
		clean_up(boards, dir);
		return false;
	}
	const auto stop0 = Clock::now();
	for (auto &b : boards)
		::kill(b.pid, SIGTERM);
	const auto stop_by = stop0 + kStopBudget;
	int running = kBoards;
	while (running > 0 && Clock::now() < stop_by) {
		for (auto &b : boards)
			if (b.status < 0 && ::waitpid(b.pid, &b.status, WNOHANG) == b.pid)
				--running;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	const double stop_ms = ms(Clock::now() - stop0);
	const bool all_clean = running == 0 && std::all_of(boards.begin(), boards.end(), [](const Board &b) {
		return WIFEXITED(b.status) && WEXITSTATUS(b.status) == 0;
	});
	clean_up(boards, dir);
	if (!all_clean) {
		r.fail(running ? "boards still running 60 s after SIGTERM" : "a board did not exit 0 after SIGTERM");
		return false;
	}
	std::vector<double> all, first, last;
	for (int i = 0; i < kBoards; ++i) {
		all.push_back(boards[i].ready_ms);
		if (i < kTen)
			first.push_back(boards[i].ready_ms);
		if (i >= kBoards - kTen)
			last.push_back(boards[i].ready_ms);
	}
	r.record("flat", median(last) / median(first));
	r.record("ready_ms", median(all));
	r.record("ready_max_ms", *std::max_element(all.begin(), all.end()));
	r.record("stop_ms", stop_ms);
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	bench::Harness h("bench_boards", argc, argv);
	const std::string n = std::to_string(kBoards), ten = std::to_string(kTen);
	h.goal("P8", "flat", n + " boards: start-to-ready, last " + ten + " / first " + ten + " started", "x",
	       bench::Aim::at_most(1.25));
	h.figure("ready_ms", "start-to-ready of a board, median of the " + n, "ms");
	h.figure("ready_max_ms", "start-to-ready, the slowest of the " + n, "ms");
	h.figure("stop_ms", "SIGTERM to every one of the " + n + " exited", "ms");
	const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
	h.add(n + " boards", [&](bench::Run &r) { return boards_run(r, bin); });
	return h.main();
}
