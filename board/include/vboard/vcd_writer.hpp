// The SPI bus as a Value Change Dump: the chip-select cycles of the protocol
// trace as waveforms of cs (active low), sclk, mosi and miso, as the driver
// drives the bus: mode 3 (clock idle high, data changed on the falling edge and
// sampled on the rising one), 1 MHz, most significant bit first. Logic analyser
// software (sigrok/PulseView with its SPI decoder) and GTKWave read it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vsim {
struct BusCycle;
}

namespace vboard {

class VcdWriter {
public:
	static constexpr std::uint64_t kUnitNs = 100;	 // the dump's time unit
	static constexpr std::uint64_t kHalfPeriod = 5; // units: 500 ns, a 1 MHz clock

	// The declarations, with date (free text) in $date.
	static std::string header(std::string_view date);

	// The changes of one cycle. It starts at its own time (c.begin_ns, the
	// kernel's clock since boot), or right after the cycle before when that one,
	// clocked at 1 MHz, lasts longer than the host took for it.
	std::string cycle(const vsim::BusCycle &c);

private:
	void at(std::string &out, std::uint64_t t);

	std::uint64_t free_ = 0; // first unit after the previous cycle's gap
	std::uint64_t now_ = 0;	 // the last timestamp written
	bool started_ = false;	 // initial values written
	int mosi_ = 1, miso_ = 1;
};

} // namespace vboard
