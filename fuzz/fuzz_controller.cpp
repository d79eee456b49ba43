// Drives the simulated controller with arbitrary wire activity: bytes clocked in,
// chip-select edges, time passing, well-formed frames (so that commands, the boot
// loader and the RTC registers are reached past the checksum) and faults armed at
// run time. The model must never crash, hang or grow without bound, whatever the
// host sends, and the RTC must always hold a time it can hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <cstdlib>
#include <vector>
#include "vsim/board.hpp"
#include "vsim/rtc.hpp"
#include "vsim/spi_slave.hpp"

namespace {

// Fault specs a run may arm; each is valid in the control grammar.
constexpr const char *kFaults[] = {
	"nak",	     "nak 0x5A",   "noack",	 "garbage",	  "badsum",	 "badecho 0x20",
	"short",     "long 0x5A",  "noreply",	 "silence",	  "blstatus 0x43 block 2",
	"flashfail", "rtc_absent", "i2c_short 1", "osc_never_starts", "clear",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::uint64_t now = 0;
	// The first byte also picks the chip: MCP7940 below 0x80, DS3231 from it.
	auto config = vsim::BoardConfig::defaults();
	if (size > 0 && data[0] >= 0x80)
		config.rtc.chip = vsim::RtcChipKind::Ds3231;
	vsim::Board board(config, [&now] { return now; });
	vsim::SpiSlave &slave = board.slave();
	std::size_t i = 0;
	// Stay bounded even for a long input: a few thousand steps explore enough.
	for (unsigned steps = 0; i < size && steps < 20000; ++steps) {
		std::uint8_t op = data[i++];
		switch (op >> 5) {
		case 0: // a run of bytes in one chip-select cycle
		case 1:
		case 2: {
			std::size_t n = (op & 0x1F) + 1;
			std::lock_guard lock(board.lock());
			slave.select();
			for (; n > 0 && i < size; --n)
				slave.transfer(data[i++]);
			slave.deselect();
			break;
		}
		case 3: { // host polling: single zero bytes, one chip-select cycle each
			std::lock_guard lock(board.lock());
			for (unsigned n = 0; n <= (op & 0x1F); ++n) {
				slave.select();
				slave.transfer(0x00);
				slave.deselect();
			}
			break;
		}
		case 4: // time passes
			now += std::uint64_t(op & 0x1F) * vsim::kNsPerMs * 37;
			break;
		case 5:
			board.control_write("fault", kFaults[op % std::size(kFaults)]);
			break;
		case 6: { // the control files, with text from the input
			std::size_t n = std::min<std::size_t>(op & 0x1F, size - i);
			std::string text(reinterpret_cast<const char *>(data + i), n);
			i += n;
			static constexpr const char *names[] = {"adc_raw", "version", "rtc_time", "rtc_regs", "fault"};
			board.control_write(names[op % std::size(names)], text);
			break;
		}
		default: {
			std::lock_guard lock(board.lock());
			if ((op & 0x1F) == 0) {
				slave.reset();
				break;
			}
			// A frame with a good checksum: the command, then (op & 0x1F) - 1 data bytes.
			std::vector<std::uint8_t> frame{0, 0};
			for (std::size_t n = op & 0x1F; n > 0 && i < size; --n)
				frame.push_back(data[i++]);
			if (frame.size() < 3)
				break;
			frame[0] = static_cast<std::uint8_t>(frame.size());
			for (std::size_t k = 2; k < frame.size(); ++k)
				frame[1] = static_cast<std::uint8_t>(frame[1] + frame[k]);
			slave.select();
			for (auto b : frame)
				slave.transfer(b);
			slave.deselect();
			break;
		}
		}
	}
	for (const auto &c : vsim::Board::controls())
		(void)board.control_read(c);
	std::lock_guard lock(board.lock());
	if (vsim::RtcChip *rtc = board.rtc())
		if (const auto t = rtc->time(); t && *t < vsim::kRtcFirstSecond)
			std::abort(); // a time before 2000: the chip cannot show it
	return 0;
}
