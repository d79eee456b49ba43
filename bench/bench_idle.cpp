// What idle boards cost: the CPU time of one board, and of each of 50 boards
// started side by side, over a window in which nobody uses them (after they
// were ready and settled), as a share of one CPU. An idle board does no more
// than the driver's own polling of the controller.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "own_board.hpp"
#include "process_stats.hpp"

namespace {

constexpr auto kSettle = std::chrono::seconds(2);
constexpr auto kWindow = std::chrono::seconds(10);

// Percent of one CPU each of the boards used during the window, on average.
bool idle_cpu(bench::Run &r, int boards, const char *key)
{
	std::vector<std::unique_ptr<bench::OwnBoard>> all;
	for (int i = 0; i < boards; ++i)
		all.push_back(std::make_unique<bench::OwnBoard>(std::to_string(i)));
	for (auto &b : all)
		if (b->pid() <= 0 || !b->ready()) {
			r.fail("a board did not come up (is /dev/fuse usable?)");
			return false;
		}
	std::this_thread::sleep_for(kSettle);
	auto total = [&] {
		double ns = 0;
		for (auto &b : all)
			ns += bench::cpu_ns(b->pid());
		return ns;
	};
	const double before = total();
	const auto t0 = std::chrono::steady_clock::now();
	std::this_thread::sleep_for(kWindow);
	const double used = total() - before;
	const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
	r.record(key, 100.0 * used / wall / boards);
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	bench::Harness h("bench_idle", argc, argv);
	h.goal("P7", "one_pct", "idle CPU of one board", "% CPU", bench::Aim::below(0.1));
	h.goal("P7", "each_of_50_pct", "idle CPU of each of 50 boards", "% CPU", bench::Aim::below(0.1));
	h.add("one board", [](bench::Run &r) { return idle_cpu(r, 1, "one_pct"); });
	h.add("50 boards", [](bench::Run &r) { return idle_cpu(r, 50, "each_of_50_pct"); });
	return h.main();
}
