// What every benchmark program shares: its figures are taken in rounds, each
// round running every case once on a quiet machine and once under the program's
// own background load (busy processes, one per CPU by default), the two in
// alternating order; each figure is then printed as min, median and max per load,
// judged against its aim by the median, and written as JSON for goals.py.
//
//   bench::Harness h("bench_x", argc, argv);
//   h.goal("P9", "wall_ms", "what it is", "ms", bench::Aim::below(100));
//   h.add("case", [](bench::Run &r) { ...; r.record("wall_ms", ms); return true; });
//   return h.main();
//
// Options: --runs N (rounds, default 5), --load N (busy processes, default the
// CPUs this process may use), --only quiet|loaded, --json FILE.
#pragma once
#include <sys/types.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// What a figure's median must satisfy.
struct Aim {
	enum class Op { None, Below, AtMost, AtLeast, Equal };
	Op op = Op::None;
	double value = 0;

	static Aim none() { return {}; }
	static Aim below(double v) { return {Op::Below, v}; }
	static Aim at_most(double v) { return {Op::AtMost, v}; }
	static Aim at_least(double v) { return {Op::AtLeast, v}; }
	static Aim equal(double v) { return {Op::Equal, v}; }
	bool met(double x) const;
	std::string text() const; // "< 250", "" for none
};

struct Figure {
	std::string goal; // "P1"..., empty for a figure without a goal
	std::string key;  // what a run records
	std::string what; // the table's words for it
	std::string unit; // "ms", "us", "ticks", "x" for ratios ...
	Aim aim = {};
};

// One run of a case: it records a value for some of the figures.
class Run {
public:
	void record(const std::string &key, double value) { values_[key] = value; }
	// Why the run failed, when it returns false.
	void fail(std::string why) { error_ = std::move(why); }
	const std::map<std::string, double> &values() const { return values_; }
	const std::string &error() const { return error_; }

private:
	std::map<std::string, double> values_;
	std::string error_;
};

// Busy processes that compete for every CPU this process may use (whatever its
// threads are pinned to later). Stopped until resume().
class BusyLoad {
public:
	explicit BusyLoad(int processes);
	~BusyLoad();
	BusyLoad(const BusyLoad &) = delete;
	BusyLoad &operator=(const BusyLoad &) = delete;
	void resume();
	void pause();
	int processes() const { return static_cast<int>(pids_.size()); }

private:
	std::vector<pid_t> pids_;
	bool running_ = false;
};

class Harness {
public:
	Harness(std::string program, int argc, char **argv);
	// A figure of a goal, judged by its aim, and one shown for information.
	void goal(std::string goal, std::string key, std::string what, std::string unit, Aim aim);
	void figure(std::string key, std::string what, std::string unit);
	// A case returns false (after Run::fail) when its run failed; the program then
	// exits non-zero, with the figures of the runs that worked.
	void add(std::string name, std::function<bool(Run &)> body);
	// Runs the rounds, prints the table, writes the JSON; the exit status.
	int main();

	int runs() const { return runs_; }

private:
	struct Case {
		std::string name;
		std::function<bool(Run &)> body;
	};
	std::string program_;
	std::vector<Figure> figures_;
	std::vector<Case> cases_;
	int runs_ = 5;
	int load_ = -1;
	std::vector<std::string> loads_{"quiet", "loaded"};
	std::string json_;
	bool bad_args_ = false;
};

// While it lives, the calling thread (and every thread it starts) runs on the one
// CPU it runs on now, as under taskset with one CPU.
class PinnedToOneCpu {
public:
	PinnedToOneCpu();
	~PinnedToOneCpu();
	PinnedToOneCpu(const PinnedToOneCpu &) = delete;
	PinnedToOneCpu &operator=(const PinnedToOneCpu &) = delete;
	bool ok() const { return ok_; }

private:
	std::vector<unsigned char> saved_; // a cpu_set_t
	bool ok_ = false;
};

// The median, min and max of some values.
struct Spread {
	double min = 0, median = 0, max = 0;
	static Spread of(std::vector<double> v);
};

} // namespace bench
