// A scripted byte channel under the module's frame layer and commands (ktiva.cpp,
// compiled freestanding as in the module and linked into a host test): what the
// controller sends, what the host sent, the tick counter, the sleeps, the log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>
#include "driver_calls.hpp"
#include "driver_records.hpp"

namespace vumotest::fakelink {

struct Link {
	std::deque<std::uint8_t> rx;		       // bytes the controller will send; 0x00 once empty
	std::vector<std::vector<std::uint8_t>> tx;     // messages the host sent
	std::vector<std::size_t> rx_sizes;	       // receive transfers, by length
	unsigned long jiffies = 0xFFFFFF00UL;	       // close to the 32-bit wrap
	unsigned sleeps = 0;
	int rx_error = 0;	     // negative errno for every receive transfer
	int rx_error_after = -1;     // ... only after this many receive transfers
	int tx_error = 0;	     // negative errno for every send transfer
	bool short_rx = false;	     // multi-byte receives come back one byte short
	std::vector<std::string> log; // printk texts without the level marker
};

// The link the fakes act on; reset for every test.
Link &link();
void reset();

} // namespace vumotest::fakelink
