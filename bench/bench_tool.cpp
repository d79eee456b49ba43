// One call of `vumospistub -a` through a vumosim mount against `cat adc/AdcBin` on
// the same mount: wall time of each (process start, reading the 24-byte record,
// exit), taken in pairs, one call of each right after the other, so both see the
// same machine; the figure is the median of the pairs' ratios. Next to it the CPU
// time of each call and the time it waited for a CPU (its schedstat), which say
// whether a swing of the wall times is the programs' work or the host's queue.
// Starts its own vumosim on a temporary mount, or uses the one VUMO_SYSFS names.
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "own_board.hpp"
#include "spawn.hpp"

namespace {

constexpr int kPairs = 200;
using Clock = std::chrono::steady_clock;

struct Call {
	double wall_us = 0;
	double cpu_us = 0;  // on a CPU, from the clone to the exit
	double wait_us = 0; // runnable but waiting for a CPU
};

// Runs argv with stdout to /dev/null; nothing when it did not start or did not exit
// with 0. Its schedstat is read while it is a zombie, before it is reaped.
std::optional<Call> run(const std::vector<std::string> &args, char **envp)
{
	auto t0 = Clock::now();
	const pid_t pid = bench::spawn(args, "/dev/null", bench::Stderr::Own, envp);
	if (pid <= 0)
		return std::nullopt;
	siginfo_t info{};
	::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
	auto t1 = Clock::now();
	Call c;
	c.wall_us = std::chrono::duration<double, std::micro>(t1 - t0).count();
	double run_ns = 0, wait_ns = 0;
	if (std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat"); stat >> run_ns >> wait_ns) {
		c.cpu_us = run_ns / 1000;
		c.wait_us = wait_ns / 1000;
	}
	int status = -1;
	::waitpid(pid, &status, 0);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return std::nullopt;
	return c;
}

double median(std::vector<double> v)
{
	std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
	return v[v.size() / 2];
}

// name as the shell finds it in PATH, so that the search is not timed with cat.
std::string in_path(const std::string &name)
{
	const char *path = std::getenv("PATH");
	std::string dirs = path ? path : "/usr/bin:/bin";
	for (std::size_t start = 0; start <= dirs.size();) {
		std::size_t end = dirs.find(':', start);
		if (end == std::string::npos)
			end = dirs.size();
		const std::filesystem::path dir = dirs.substr(start, end - start);
		if (!dir.empty() && ::access((dir / name).c_str(), X_OK) == 0)
			return (dir / name).string();
		start = end + 1;
	}
	return name;
}

} // namespace

int main(int argc, char **argv)
{
	std::unique_ptr<bench::OwnBoard> own;
	std::string sysfs;
	if (const char *env = std::getenv("VUMO_SYSFS")) {
		sysfs = env;
	} else {
		own = std::make_unique<bench::OwnBoard>();
		sysfs = own->mount();
	}
	std::string tool = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vumospistub").string();
	std::string record = sysfs + "/vumo/tiva/adc/AdcBin";

	// The tool finds the mount through VUMO_SYSFS; cat gets the same environment.
	std::vector<std::string> env_strings{"VUMO_SYSFS=" + sysfs};
	for (char **e = environ; *e; ++e)
		if (std::string(*e).rfind("VUMO_SYSFS=", 0) != 0)
			env_strings.emplace_back(*e);
	std::vector<char *> envp;
	for (auto &e : env_strings)
		envp.push_back(e.data());
	envp.push_back(nullptr);

	const std::vector<std::string> tool_cmd{tool, "-a"}, cat_cmd{in_path("cat"), record};
	if (!run(tool_cmd, envp.data()) || !run(cat_cmd, envp.data())) {
		std::fprintf(stderr, "bench_tool: %s -a or cat %s failed (is /dev/fuse usable?)\n", tool.c_str(),
			     record.c_str());
		return 1;
	}
	bench::Harness h("bench_tool", argc, argv);
	h.goal("P5", "ratio", "vumospistub -a / cat adc/AdcBin (median of 200 pairs)", "x", bench::Aim::at_most(1.5));
	h.figure("tool_us", "vumospistub -a, process start to exit", "us");
	h.figure("cat_us", "cat adc/AdcBin, process start to exit", "us");
	h.figure("cpu_ratio", "  CPU time per call, vumospistub / cat", "x");
	h.figure("tool_cpu_us", "  vumospistub's CPU time per call", "us");
	h.figure("cat_cpu_us", "  cat's CPU time per call", "us");
	h.figure("tool_wait_us", "  vumospistub's wait for a CPU per call", "us");
	h.figure("cat_wait_us", "  cat's wait for a CPU per call", "us");
	// Which of the two goes first in a pair is drawn (from a fixed seed), so that
	// neither is always the one that follows the other's exit.
	std::mt19937 order(20);
	h.add("tool and cat", [&](bench::Run &r) {
		std::vector<Call> tool_calls, cat_calls;
		auto pair = [&]() {
			const bool tool_first = order() & 1;
			std::optional<Call> first = run(tool_first ? tool_cmd : cat_cmd, envp.data());
			std::optional<Call> second = run(tool_first ? cat_cmd : tool_cmd, envp.data());
			if (!first || !second)
				return false;
			tool_calls.push_back(tool_first ? *first : *second);
			cat_calls.push_back(tool_first ? *second : *first);
			return true;
		};
		for (int i = 0; i < 10; ++i) // warm-up
			pair();
		tool_calls.clear();
		cat_calls.clear();
		for (int i = 0; i < kPairs; ++i)
			if (!pair()) {
				r.fail("a run of the tool or of cat failed");
				return false;
			}
		std::vector<double> ratios, tool_us, cat_us, tool_cpu, cat_cpu, tool_wait, cat_wait;
		for (std::size_t i = 0; i < tool_calls.size(); ++i) {
			ratios.push_back(tool_calls[i].wall_us / cat_calls[i].wall_us);
			tool_us.push_back(tool_calls[i].wall_us);
			cat_us.push_back(cat_calls[i].wall_us);
			tool_cpu.push_back(tool_calls[i].cpu_us);
			cat_cpu.push_back(cat_calls[i].cpu_us);
			tool_wait.push_back(tool_calls[i].wait_us);
			cat_wait.push_back(cat_calls[i].wait_us);
		}
		r.record("ratio", median(ratios));
		r.record("tool_us", median(tool_us));
		r.record("cat_us", median(cat_us));
		if (median(cat_cpu) > 0) {
			r.record("cpu_ratio", median(tool_cpu) / median(cat_cpu));
			r.record("tool_cpu_us", median(tool_cpu));
			r.record("cat_cpu_us", median(cat_cpu));
			r.record("tool_wait_us", median(tool_wait));
			r.record("cat_wait_us", median(cat_wait));
		}
		return true;
	});
	return h.main();
}
