// The board's parts, shared by the model half and the kernel half of the library.
#pragma once
#include <functional>
#include <memory>
#include <mutex>

#include "vsim/board.hpp"
#include "vsim/bus_tap.hpp"
#include "vsim/controller.hpp"
#include "vsim/faults.hpp"
#include "vsim/i2c_bus.hpp"
#include "vsim/rtc.hpp"

namespace vsim {

struct Board::Impl {
	Impl(BoardConfig c, ClockFn clk);

	BoardConfig config;
	ClockFn clock;
	mutable vk::Mutex lock; // guards everything below but the node
	Faults faults VK_GUARDED_BY(lock);
	I2cBus bus VK_GUARDED_BY(lock);
	std::unique_ptr<RtcChip> rtc VK_PT_GUARDED_BY(lock); // set at construction
	Controller controller VK_GUARDED_BY(lock);
	BusTap tap VK_GUARDED_BY(lock); // what the spidev node drives: the controller behind a decoder
	// The spidev node (kernel half); shared_ptr so this half needs no complete type.
	std::shared_ptr<Spidev> spidev;
};

} // namespace vsim
