// Sits between the spidev node and the controller like a protocol analyser's
// probe: every chip-select cycle goes through unchanged and is decoded
// (BusDecoder); while a sink is set, each cycle is also handed to it with its
// meaning. Driven with the board's lock held, as the controller is.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "bus_decoder.hpp"
#include "clock.hpp"
#include "spi_slave.hpp"

namespace vsim {

class Controller;

// One chip-select cycle as the tap saw it.
struct BusCycle {
	std::uint64_t begin_ns = 0; // on the models' clock
	std::vector<std::uint8_t> mosi, miso;
	ControllerMode mode = ControllerMode::Application;
	std::string meaning;
};

// Called at the end of each cycle in the kernel context of the transfer, with
// the board's lock held: it must not block.
using BusSink = std::function<void(const BusCycle &)>;

class BusTap final : public SpiSlave {
public:
	BusTap(Controller &controller, ClockFn clock);

	std::uint8_t transfer(std::uint8_t mosi) override;
	void transfer_block(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso) override;
	void select() override;
	void deselect() override;
	void cycle(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso) override;
	void reset() override;

	// An empty sink stops the tracing; the decoder counts either way.
	void set_sink(BusSink sink) { sink_ = std::move(sink); }
	bool tracing() const { return static_cast<bool>(sink_); }
	const BusCounters &counters() const { return decoder_.counters(); }

private:
	void begin_cycle();
	void end_cycle();

	Controller &controller_;
	ClockFn clock_;
	BusDecoder decoder_;
	BusSink sink_;
	BusCycle cycle_;
	bool selected_ = false;
};

} // namespace vsim
