/*
 * Runs a benchmark's cases for a number of rounds, on a quiet machine and beside busy processes,
 * and prints the spread of each figure against its aim, with an optional JSON copy. A program
 * constructs a Harness, registers figures and cases, then calls main(). Cases put values into a
 * Run by key, and a figure finds its samples by that same key, so the two must match. The exit
 * status is 2 for bad options, 1 when a case failed or the JSON could not be written, else 0; a
 * missed aim shows only in the report.
 */
#include "harness.hpp"
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

bool Aim::met(double x) const
{
	// A NaN fails each comparison and so misses any real aim; with Op::None every value passes.
	switch (op) {
	case Op::Below:
		return x < value;
	case Op::AtMost:
		return x <= value;
	case Op::AtLeast:
		return x >= value;
	case Op::Equal:
		return x == value;
	case Op::None:
		break;
	}
	return true;
}

namespace {

std::string num(double v)
{
	char buf[32];
	// Fewer decimals as the value grows: 1.234 gives 1.23, 12.34 gives 12.3 and 123.4 gives 123.
	// Whole numbers get none, so an aim of 2 reads "2".
	if (std::fabs(v) >= 100 || v == std::floor(v))
		std::snprintf(buf, sizeof buf, "%.0f", v);
	else if (std::fabs(v) >= 10)
		std::snprintf(buf, sizeof buf, "%.1f", v);
	else
		std::snprintf(buf, sizeof buf, "%.2f", v);
	return buf;
}

std::string json_str(const std::string &s)
{
	std::string out = "\"";
	for (char c : s) {
		if (c == '"' || c == '\\')
			out += '\\';
		if (static_cast<unsigned char>(c) < 0x20) {
			char buf[8];
			std::snprintf(buf, sizeof buf, "\\u%04x", c);
			out += buf;
			continue;
		}
		out += c;
	}
	return out + "\"";
}

std::string json_num(double v)
{
	// JSON has no way to write NaN or infinity as a number.
	if (!std::isfinite(v))
		return "null";
	char buf[32];
	std::snprintf(buf, sizeof buf, "%.6g", v);
	return buf;
}

const char *op_name(Aim::Op op)
{
	switch (op) {
	case Aim::Op::Below:
		return "<";
	case Aim::Op::AtMost:
		return "<=";
	case Aim::Op::AtLeast:
		return ">=";
	case Aim::Op::Equal:
		return "==";
	case Aim::Op::None:
		break;
	}
	return "";
}

// The CPUs this process may use, counted when the harness starts (before any case
// pins a thread).
int usable_cpus()
{
	cpu_set_t set;
	// Counts the affinity mask, not the machine: a process confined to 2 of 16 CPUs gets 2.
	if (sched_getaffinity(0, sizeof set, &set) != 0)
		return static_cast<int>(std::thread::hardware_concurrency());
	return CPU_COUNT(&set);
}

} // namespace

std::string Aim::text() const
{
	if (op == Op::None)
		return "";
	return std::string(op_name(op)) + " " + num(value);
}

Spread Spread::of(std::vector<double> v)
{
	if (v.empty())
		return {};
	std::sort(v.begin(), v.end());
	const std::size_t n = v.size();
	// An even count takes the mean of the middle two: 1, 2, 4, 9 gives 3.
	const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
	return {v.front(), median, v.back()};
}

// ---- background load ----------------------------------------------------------

BusyLoad::BusyLoad(int processes)
{
	cpu_set_t all;
	const bool have_set = sched_getaffinity(0, sizeof all, &all) == 0;
	const pid_t parent = ::getpid();
	for (int i = 0; i < processes; ++i) {
		const pid_t pid = ::fork();
		if (pid == 0) {
			// Only async-signal-safe calls here: the parent may have threads.
			::prctl(PR_SET_PDEATHSIG, SIGKILL);
			// If the parent died before the prctl took effect, its death signal would never come;
			// a changed parent pid reveals that.
			if (::getppid() != parent)
				::_exit(0);
			if (have_set)
				::sched_setaffinity(0, sizeof all, &all);
			::raise(SIGSTOP);
			// Reached only after the first SIGCONT. The empty asm keeps the compiler from treating
			// the loop as one without effect.
			for (;;)
				asm volatile("" ::: "memory");
		}
		if (pid > 0)
			pids_.push_back(pid);
	}
	// Each child stops itself; wait for that so resume() finds them all stopped.
	for (pid_t pid : pids_) {
		int status;
		::waitpid(pid, &status, WUNTRACED);
	}
}

BusyLoad::~BusyLoad()
{
	// SIGKILL also ends stopped processes, so no resume is needed first. All are signalled before
	// the first wait, which then reaps them.
	for (pid_t pid : pids_)
		::kill(pid, SIGKILL);
	for (pid_t pid : pids_)
		::waitpid(pid, nullptr, 0);
}

void BusyLoad::resume()
{
	// The same load can come twice in a row, as main() reverses the order in odd rounds; then
	// there is nothing to signal or to wait for.
	if (running_)
		return;
	for (pid_t pid : pids_)
		::kill(pid, SIGCONT);
	running_ = true;
	// Let the host's scheduler spread them over the CPUs first.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void BusyLoad::pause()
{
	if (!running_)
		return;
	for (pid_t pid : pids_)
		::kill(pid, SIGSTOP);
	// Signals take effect asynchronously; without this wait a quiet case could start while some
	// children still use a CPU.
	for (pid_t pid : pids_) {
		int status;
		::waitpid(pid, &status, WUNTRACED);
	}
	running_ = false;
}

PinnedToOneCpu::PinnedToOneCpu() : saved_(sizeof(cpu_set_t))
{
	auto *saved = reinterpret_cast<cpu_set_t *>(saved_.data());
	const int cpu = sched_getcpu();
	// On failure ok_ is not set here, so the destructor does not restore a mask that was never
	// saved.
	if (cpu < 0 || sched_getaffinity(0, sizeof *saved, saved) != 0)
		return;
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(cpu, &one);
	ok_ = sched_setaffinity(0, sizeof one, &one) == 0;
}

PinnedToOneCpu::~PinnedToOneCpu()
{
	// Pid 0 means the calling thread, so the object must be destroyed on the thread that created
	// it.
	if (ok_)
		sched_setaffinity(0, sizeof(cpu_set_t), reinterpret_cast<cpu_set_t *>(saved_.data()));
}

// ---- the harness ----------------------------------------------------------------

Harness::Harness(std::string program, int argc, char **argv) : program_(std::move(program))
{
	for (int i = 1; i < argc; ++i) {
		const std::string a = argv[i];
		// An option that comes last without its value falls through to the unknown-option branch.
		const bool has_value = i + 1 < argc;
		if (a == "--runs" && has_value) {
			runs_ = std::atoi(argv[++i]);
		} else if (a == "--load" && has_value) {
			load_ = std::atoi(argv[++i]);
		} else if (a == "--json" && has_value) {
			json_ = argv[++i];
		} else if (a == "--only" && has_value && (std::strcmp(argv[i + 1], "quiet") == 0 ||
							   std::strcmp(argv[i + 1], "loaded") == 0)) {
			loads_ = {argv[++i]};
		} else {
			std::fprintf(stderr, "%s: unknown option %s\nusage: %s [--runs N] [--load N] "
					     "[--only quiet|loaded] [--json FILE]\n",
				     program_.c_str(), a.c_str(), program_.c_str());
			bad_args_ = true;
		}
	}
	// atoi gives 0 for text that is no number, so "--runs x" is refused here. A load of -1 passes
	// and is replaced below by the CPU count, while 0 means no busy processes.
	if (runs_ < 1 || load_ < -1) {
		std::fprintf(stderr, "%s: --runs wants at least 1, --load at least 0\n", program_.c_str());
		bad_args_ = true;
	}
	if (load_ < 0)
		load_ = usable_cpus();
}

void Harness::goal(std::string goal, std::string key, std::string what, std::string unit, Aim aim)
{
	figures_.push_back({std::move(goal), std::move(key), std::move(what), std::move(unit), aim});
}

void Harness::figure(std::string key, std::string what, std::string unit)
{
	figures_.push_back({{}, std::move(key), std::move(what), std::move(unit), {}});
}

void Harness::add(std::string name, std::function<bool(Run &)> body)
{
	cases_.push_back({std::move(name), std::move(body)});
}

int Harness::main()
{
	// The constructor can only note bad options; they become an exit status here, before any
	// process is forked.
	if (bad_args_)
		return 2;
	// Forked once for all rounds and left stopped until the first loaded case; the destructor
	// kills the children on every return from here on.
	BusyLoad load(load_);
	// samples[load][key]
	std::map<std::string, std::map<std::string, std::vector<double>>> samples;
	std::vector<std::string> errors;
	for (int round = 0; round < runs_; ++round) {
		std::vector<std::string> order = loads_;
		// With both loads the order runs quiet, loaded, loaded, quiet, so a slow drift of the
		// machine does not always fall on the same one.
		if (round % 2)
			std::reverse(order.begin(), order.end());
		for (const auto &l : order) {
			if (l == "loaded")
				load.resume();
			else
				load.pause();
			for (auto &c : cases_) {
				Run r;
				// A failed case adds no samples for this round, even if it had recorded some; the
				// other cases and rounds still run.
				if (!c.body(r)) {
					errors.push_back(c.name + " (" + l + ", round " + std::to_string(round + 1) +
							 "): " + (r.error().empty() ? "failed" : r.error()));
					std::fprintf(stderr, "%s: %s\n", program_.c_str(), errors.back().c_str());
					continue;
				}
				for (auto &[k, v] : r.values())
					samples[l][k].push_back(v);
			}
		}
	}
	load.pause();

	std::printf("%s: %d rounds, each case quiet and under %d busy processes, interleaved\n",
		    program_.c_str(), runs_, load_);
	std::printf("  %-5s %-60s %-7s %4s %10s %10s %10s %-6s %-10s %s\n", "goal", "figure", "load", "runs",
		    "min", "median", "max", "unit", "aim", "met");
	std::ostringstream js;
	js << "{\"program\": " << json_str(program_) << ", \"rounds\": " << runs_
	   << ", \"load_processes\": " << load_ << ", \"figures\": [";
	bool first = true;
	for (const auto &f : figures_) {
		js << (first ? "" : ",") << "\n  {\"goal\": " << json_str(f.goal) << ", \"key\": " << json_str(f.key)
		   << ", \"what\": " << json_str(f.what) << ", \"unit\": " << json_str(f.unit)
		   << ", \"aim\": " << json_str(f.aim.text()) << ", \"loads\": {";
		first = false;
		bool first_load = true;
		for (const auto &l : loads_) {
			// A key that no case recorded gets an empty vector here, shown as "-" in the table and
			// null in the JSON.
			const auto &v = samples[l][f.key];
			const Spread s = Spread::of(v);
			// The median decides: 1.9, 2.0 and 5.0 meet an aim of at most 2, whatever the maximum.
			const bool met = !v.empty() && f.aim.met(s.median);
			const char *mark = v.empty() ? "-" : f.aim.op == Aim::Op::None ? "" : met ? "yes" : "NO";
			std::printf("  %-5s %-60s %-7s %4zu %10s %10s %10s %-6s %-10s %s\n", f.goal.c_str(),
				    f.what.c_str(), l.c_str(), v.size(), num(s.min).c_str(), num(s.median).c_str(),
				    num(s.max).c_str(), f.unit.c_str(), f.aim.text().c_str(), mark);
			// A figure without an aim has met as true here once it has samples, though its mark in
			// the table stays blank.
			js << (first_load ? "" : ", ") << json_str(l) << ": {\"runs\": " << v.size()
			   << ", \"min\": " << json_num(s.min) << ", \"median\": " << json_num(s.median)
			   << ", \"max\": " << json_num(s.max) << ", \"met\": "
			   << (v.empty() ? "null" : met ? "true" : "false") << ", \"samples\": [";
			for (std::size_t i = 0; i < v.size(); ++i)
				js << (i ? ", " : "") << json_num(v[i]);
			js << "]}";
			first_load = false;
		}
		js << "}}";
	}
	js << "\n], \"errors\": [";
	for (std::size_t i = 0; i < errors.size(); ++i)
		js << (i ? ", " : "") << json_str(errors[i]);
	js << "]}\n";
	std::fflush(stdout);
	if (!json_.empty()) {
		std::ofstream out(json_);
		out << js.str();
		// A failed open leaves the stream in a failed state through the write, so this one test
		// covers both.
		if (!out) {
			std::fprintf(stderr, "%s: cannot write %s\n", program_.c_str(), json_.c_str());
			return 1;
		}
	}
	return errors.empty() ? 0 : 1;
}

} // namespace bench
