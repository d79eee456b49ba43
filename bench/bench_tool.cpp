// One call of `vumospistub -a` through a vumosim mount against `cat adc/AdcBin` on
// the same mount: median wall time of each (process start, reading the 24-byte
// record, exit), interleaved, and their ratio per run. Starts its own vumosim on a
// temporary mount, or uses the one VUMO_SYSFS names.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.hpp"
#include "own_board.hpp"
#include "spawn.hpp"

namespace {

constexpr int kRounds = 200;
using Clock = std::chrono::steady_clock;

// Runs argv with stdout to /dev/null; its wall time in microseconds, or -1 when it
// did not exit with 0.
double run_us(const std::vector<std::string> &args, char **envp)
{
	auto t0 = Clock::now();
	int status = -1;
	if (const pid_t pid = bench::spawn(args, "/dev/null", bench::Stderr::Own, envp); pid > 0)
		::waitpid(pid, &status, 0);
	auto t1 = Clock::now();
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return -1;
	return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double median(std::vector<double> v)
{
	std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
	return v[v.size() / 2];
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

	const std::vector<std::string> tool_cmd{tool, "-a"}, cat_cmd{"cat", record};
	if (run_us(tool_cmd, envp.data()) < 0 || run_us(cat_cmd, envp.data()) < 0) {
		std::fprintf(stderr, "bench_tool: %s -a or cat %s failed (is /dev/fuse usable?)\n", tool.c_str(),
			     record.c_str());
		return 1;
	}
	bench::Harness h("bench_tool", argc, argv);
	h.goal("P5", "ratio", "vumospistub -a / cat adc/AdcBin (medians of 200)", "x", bench::Aim::at_most(1.5));
	h.figure("tool_us", "vumospistub -a, process start to exit", "us");
	h.figure("cat_us", "cat adc/AdcBin, process start to exit", "us");
	// Interleaved, so both see the same machine load; a warm-up round first.
	h.add("tool and cat", [&](bench::Run &r) {
		std::vector<double> tool_us, cat_us;
		for (int i = 0; i < 10; ++i)
			run_us(tool_cmd, envp.data()), run_us(cat_cmd, envp.data());
		for (int i = 0; i < kRounds; ++i) {
			tool_us.push_back(run_us(tool_cmd, envp.data()));
			cat_us.push_back(run_us(cat_cmd, envp.data()));
		}
		if (std::count(tool_us.begin(), tool_us.end(), -1.0) || std::count(cat_us.begin(), cat_us.end(), -1.0)) {
			r.fail("a run of the tool or of cat failed");
			return false;
		}
		const double t = median(tool_us), c = median(cat_us);
		r.record("tool_us", t);
		r.record("cat_us", c);
		r.record("ratio", t / c);
		return true;
	});
	return h.main();
}
