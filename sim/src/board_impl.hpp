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
	mutable std::mutex lock; // guards everything below but the node
	Faults faults;
	I2cBus bus;
	std::unique_ptr<RtcChip> rtc;
	Controller controller;
	BusTap tap; // what the spidev node drives: the controller behind a decoder
	// The spidev node (kernel half); shared_ptr so this half needs no complete type.
	std::shared_ptr<Spidev> spidev;
};

} // namespace vsim
