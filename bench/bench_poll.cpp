// One steady-state poll cycle of the module against the simulated board: its
// simulated duration and its SPI transfers, next to the least that the poll's
// command sequence allows (ping, analog values, uptime, status with 5-tick pauses);
// with the protocol trace off and on (into /dev/null, as vumosim writes it), so
// the wall time per cycle shows what tracing costs.
#include <unistd.h>
#include <chrono>
#include <mutex>
#include <string>
#include "vboard/bus_trace.hpp"
#include "vk/kernel.hpp"
#include "vk/module.hpp"
#include "harness.hpp"
#include "module_path.hpp"
#include <vsim/board.hpp>
#include <vsim/spi_slave.hpp>
#include <vsim/spidev.hpp>

namespace {

constexpr std::uint64_t kNsPerTick = 1'000'000;
// Ping: frame, ACK. Each of the three queries: frame, ACK, length byte, body, host ACK.
constexpr int kMinTransfers = 2 + 3 * 5;
// One tick before each of the four ACK reads, three pauses of 5 ticks.
constexpr int kMinTicks = 4 + 3 * 5;

// Counts chip-select cycles and remembers when the first and last began.
class TransferCounter final : public vsim::SpiSlave {
public:
	explicit TransferCounter(vsim::SpiSlave &inner) : inner_(inner) {}
	std::uint8_t transfer(std::uint8_t mosi) override { return inner_.transfer(mosi); }
	void select() override
	{
		inner_.select();
		std::lock_guard lk(m_);
		std::uint64_t now = vk::now_ns();
		if (!count_)
			first_ns_ = now;
		last_ns_ = now;
		++count_;
	}
	void deselect() override { inner_.deselect(); }
	void reset() override { inner_.reset(); }
	struct Snapshot {
		std::uint64_t count, first_ns, last_ns;
	};
	Snapshot take()
	{
		std::lock_guard lk(m_);
		Snapshot s{count_, first_ns_, last_ns_};
		count_ = 0;
		return s;
	}
	Snapshot peek()
	{
		std::lock_guard lk(m_);
		return {count_, first_ns_, last_ns_};
	}

private:
	vsim::SpiSlave &inner_;
	std::mutex m_;
	std::uint64_t count_ = 0, first_ns_ = 0, last_ns_ = 0;
};

// Runs until a burst of transfers has ended (100 quiet ticks after it).
TransferCounter::Snapshot next_poll(TransferCounter &c)
{
	for (;;) {
		vk::run_ticks(50);
		auto s = c.peek();
		if (s.count && vk::now_ns() - s.last_ns >= 100 * kNsPerTick)
			return c.take();
	}
}

constexpr int kCycles = 20;

// Per steady cycle, over kCycles: transfers, ticks and wall time.
void measure(bench::Run &r, TransferCounter &counter, const std::string &wall_key, bool counts)
{
	std::uint64_t transfers = 0, ticks = 0;
	const auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < kCycles; ++i) {
		auto s = next_poll(counter);
		transfers += s.count;
		ticks += (s.last_ns - s.first_ns) / kNsPerTick;
	}
	const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - t0;
	r.record(wall_key, wall.count() / kCycles);
	if (counts) {
		r.record("spi_transfers", static_cast<double>(transfers) / kCycles);
		r.record("sim_ticks", static_cast<double>(ticks) / kCycles);
	}
}

bool steady_polls(bench::Run &r)
{
	vk::Kernel kernel;
	vsim::Board board(vsim::BoardConfig::defaults(), vsim::kernel_clock());
	TransferCounter counter(board.slave());
	vsim::Spidev dev(std::string(vsim::kSpidevPath), counter, board.lock(), board.faults());
	vk::Process insmod("insmod", 1);
	auto mod = vk::Module::insmod(module_path(), insmod);
	if (!mod) {
		r.fail("insmod failed");
		return false;
	}
	next_poll(counter); // the first cycle also reads identity and version
	measure(r, counter, "wall_ms_trace_off", true);
	vboard::BusTrace trace(board, "/dev/null");
	if (!trace.start("/dev/null")) {
		r.fail("cannot trace into /dev/null");
		return false;
	}
	measure(r, counter, "wall_ms_trace_on", false);
	trace.stop();
	(*mod)->rmmod(insmod);
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	bench::Harness h("bench_poll", argc, argv);
	h.goal("P4", "spi_transfers", "SPI transfers of a steady poll cycle (least " + std::to_string(kMinTransfers) + ")",
	       "transfers", bench::Aim::none());
	h.goal("P4", "sim_ticks", "simulated ticks of a steady poll cycle (least " + std::to_string(kMinTicks) + ")",
	       "ticks", bench::Aim::none());
	h.figure("wall_ms_trace_off", "wall time of a poll cycle, trace off", "ms");
	h.figure("wall_ms_trace_on", "wall time of a poll cycle, trace into /dev/null", "ms");
	h.add("20 cycles", steady_polls);
	return h.main();
}
