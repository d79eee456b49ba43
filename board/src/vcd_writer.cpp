#include "vboard/vcd_writer.hpp"
#include <algorithm>
#include "vsim/bus_tap.hpp"

namespace vboard {

// Signal identifiers in the dump.
constexpr char kCs = 'c', kClk = 's', kMosi = 'o', kMiso = 'i';

std::string VcdWriter::header(std::string_view date)
{
	std::string h;
	h += "$date ";
	h += date;
	h += " $end\n";
	h += "$version vumosim $end\n"
	     "$comment the controller's SPI bus: mode 3 (CPOL=1, CPHA=1), 1 MHz, 8-bit words, MSB first, "
	     "cs active low $end\n"
	     "$timescale 100 ns $end\n"
	     "$scope module spi $end\n"
	     "$var wire 1 c cs $end\n"
	     "$var wire 1 s sclk $end\n"
	     "$var wire 1 o mosi $end\n"
	     "$var wire 1 i miso $end\n"
	     "$upscope $end\n"
	     "$enddefinitions $end\n";
	return h;
}

void VcdWriter::at(std::string &out, std::uint64_t t)
{
	if (t == now_ && started_)
		return;
	out += '#';
	out += std::to_string(t);
	out += '\n';
	now_ = t;
}

std::string VcdWriter::cycle(const vsim::BusCycle &c)
{
	std::string out;
	const std::uint64_t own = c.begin_ns / kUnitNs;
	std::uint64_t t = std::max(own, free_);
	if (!started_) {
		// Idle lines just before the first cycle: the dump begins there.
		at(out, t >= kHalfPeriod ? t - kHalfPeriod : 0);
		out += "$dumpvars\n1c\n1s\n1o\n1i\n$end\n";
		started_ = true;
		t = std::max(t, now_ + 1);
	}
	auto set = [&out](char id, int v) {
		out += static_cast<char>('0' + v);
		out += id;
		out += '\n';
	};
	at(out, t);
	set(kCs, 0);
	t += kHalfPeriod;
	const std::size_t n = std::min(c.mosi.size(), c.miso.size());
	for (std::size_t i = 0; i < n; ++i) {
		for (int bit = 7; bit >= 0; --bit) {
			// Falling edge: both sides put out their next bit; rising edge: sampled.
			at(out, t);
			set(kClk, 0);
			const int o = c.mosi[i] >> bit & 1, m = c.miso[i] >> bit & 1;
			if (o != mosi_)
				set(kMosi, mosi_ = o);
			if (m != miso_)
				set(kMiso, miso_ = m);
			t += kHalfPeriod;
			at(out, t);
			set(kClk, 1);
			t += kHalfPeriod;
		}
	}
	at(out, t);
	set(kCs, 1);
	// Half a period deselected at least before the next cycle; the timestamp
	// marks the cycle's end, so that a reader ends the transfer without waiting
	// for the next one (or the end of the dump).
	free_ = t + kHalfPeriod;
	at(out, free_);
	return out;
}

} // namespace vboard
