// The module loaded on a freshly booted emulated kernel (virtual time) in front of
// the simulated board, with every SPI byte on the wire recorded.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "vk/fs.hpp"
#include "vk/kernel.hpp"
#include "vk/log.hpp"
#include "vk/module.hpp"
#include "vk/splat.hpp"
#include <vsim/board.hpp>
#include <vsim/controller.hpp>
#include <vsim/faults.hpp>
#include <vsim/spi_slave.hpp>
#include <vsim/spidev.hpp>

namespace vumotest {

inline constexpr std::uint64_t kNsPerTick = 1'000'000;
inline constexpr std::uint64_t kPeriod = 1000; // scheduler timer period, ticks
// The kernel's timer slack lets each expiry of the 1000-tick timer come up to 3 ticks late.
inline constexpr std::uint64_t kSlack = kPeriod / 256;

// actual is the tick nominal, or up to `expiries` slacks later.
inline ::testing::AssertionResult late_by_slack(std::uint64_t actual, std::uint64_t nominal, std::uint64_t expiries)
{
	if (actual >= nominal && actual <= nominal + expiries * kSlack)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "tick " << actual << " is not in [" << nominal << ", "
					     << nominal + expiries * kSlack << "]";
}

// actual lies n timer periods after base, each expiry up to one slack late.
inline ::testing::AssertionResult periods_after(std::uint64_t actual, std::uint64_t base, std::uint64_t n)
{
	return late_by_slack(actual, base + n * kPeriod, n);
}

// One chip-select cycle: what the host shifted out and what came back.
struct WireMessage {
	std::uint64_t begin_ns = 0;
	std::vector<std::uint8_t> mosi, miso;
	std::uint64_t tick() const { return begin_ns / kNsPerTick; }
	bool is_host_ack() const { return mosi.size() == 1 && mosi[0] == 0xCC; }
};

// A frame the host sent (length, checksum, command, data).
struct HostFrame {
	std::size_t msg = 0; // index of its message
	std::uint64_t tick = 0;
	std::uint8_t cmd = 0;
	std::vector<std::uint8_t> data;
};

// A run of wire activity without a pause of 100 ticks or more: one work item or
// one attribute access.
struct Burst {
	std::size_t first = 0, last = 0; // message indices
	std::uint64_t begin_tick = 0, end_tick = 0;
	std::vector<HostFrame> frames;
	std::vector<std::uint8_t> commands() const;
};

// Sits between the spidev node and the controller and keeps every message.
class WireRecorder final : public vsim::SpiSlave {
public:
	explicit WireRecorder(vsim::SpiSlave &inner) : inner_(inner) {}
	std::uint8_t transfer(std::uint8_t mosi) override;
	void select() override;
	void deselect() override;
	void reset() override { inner_.reset(); }
	// Everything but the traffic of module loads.
	std::vector<WireMessage> messages() const;
	// The traffic of module loads (RTC detection), in order.
	std::vector<WireMessage> load_messages() const;
	// Messages from begin_load() up to the last end_load() belong to the load.
	void begin_load();
	void end_load();
	void clear();

private:
	std::vector<WireMessage> select_messages(bool load) const;

	vsim::SpiSlave &inner_;
	mutable std::mutex m_;
	std::vector<WireMessage> msgs_;
	std::vector<std::pair<std::size_t, std::size_t>> load_ranges_; // [first, end) in msgs_
	bool selected_ = false;
	bool saw_select_ = false;
};

std::vector<HostFrame> host_frames(const std::vector<WireMessage> &msgs);
std::vector<Burst> bursts(const std::vector<WireMessage> &msgs, std::uint64_t gap_ticks = 100);

class Driver : public ::testing::Test {
protected:
	void TearDown() override;

	// Boots the kernel and the board (nothing loaded yet).
	void boot(vsim::BoardConfig config = vsim::BoardConfig::defaults(), vk::BootOptions options = {});
	// insmod: 0 or the negative errno of init_module. on_tree_done, when set, runs
	// (under the board's lock) once the last file is registered: after the RTC
	// detection, before the first poll.
	int load();
	void unload();
	// boot() + load(), asserting the load succeeded.
	void start(vsim::BoardConfig config = vsim::BoardConfig::defaults());
	bool loaded() const { return module_ != nullptr; }
	// The address of any symbol of the loaded module, exported or not, from its
	// ELF symbol table (for reaching module internals the tree does not show);
	// null when it has none of that name.
	void *module_internal(const char *mangled_name) const;
	// The firmware busy flag as the module sees it (SfAttIsFirmwareLocked): 1
	// claimed, 0 free; -1, with a failure added, when no loaded module has it.
	int busy_flag_held() const;
	// Claims (1) or gives back (0) the busy flag as the module's own callers do
	// (SfAttLockFirmware).
	void hold_busy_flag(int lock) const;

	// Changes the board under its lock (faults, ADC readings, versions).
	void with_board(const std::function<void(vsim::Board &)> &f);
	void arm(vsim::FrameFault fault);
	void set_adc(const vsim::AdcRaw &raw);
	void remove_node();
	void restore_node();

	// User-space file access as the process "cat".
	std::string read_text(std::string_view path);
	long read_at(std::string_view path, std::int64_t offset, std::size_t count, std::vector<std::uint8_t> *out);
	long write_text(std::string_view path, std::string_view text);
	long write_at(std::string_view path, std::int64_t offset, const void *data, std::size_t count);
	bool exists(std::string_view path);

	static std::uint64_t tick() { return vk::ticks_since_boot(); }
	static void run(std::uint64_t ticks) { vk::run_ticks(ticks); }
	// Runs until the wire shows at least n bursts that have ended (a pause of 100
	// ticks after them), or limit ticks pass.
	std::vector<Burst> run_bursts(std::size_t n, std::uint64_t limit = 60000);

	// The wire after the loads: what polls, work items and attribute accesses sent.
	std::vector<WireMessage> wire() const { return recorder_->messages(); }
	// What the loads sent before their first poll (the RTC detection).
	std::vector<WireMessage> load_wire() const { return recorder_->load_messages(); }
	std::vector<HostFrame> frames() const { return host_frames(wire()); }
	void clear_wire() { recorder_->clear(); }

	static std::size_t log_count(std::string_view needle) { return vk::log::count(needle); }
	// Log texts after the mark, in order.
	static std::vector<std::string> log_since(std::size_t mark);
	static std::size_t log_mark() { return vk::log::records().size(); }

	std::function<void(vsim::Board &)> on_tree_done;
	vk::Process loader_{"insmod", 1000};
	vk::Process user_{"cat", 2000};
	std::unique_ptr<vk::Kernel> kernel_;
	std::unique_ptr<vsim::Board> board_;
	std::unique_ptr<WireRecorder> recorder_;
	std::unique_ptr<vsim::Spidev> spidev_;
	std::unique_ptr<vk::Module> module_;
};

// Records the change notifications of attribute files, in order.
class NotifyLog {
public:
	NotifyLog(const vk::Process &p, const std::vector<std::string> &paths);
	~NotifyLog();
	std::vector<std::string> take();

private:
	const vk::Process &p_;
	std::vector<int> fds_;
	std::mutex m_;
	std::vector<std::string> names_;
};

} // namespace vumotest
