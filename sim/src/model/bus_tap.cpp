/*
 * Passes SPI traffic on to the controller and gives the decoder both directions of each cycle.
 * begin_cycle() clears the record and stamps time and mode, transfers append to it, and
 * end_cycle() decodes it. With a sink set, the decoder also writes the cycle's meaning and the
 * sink receives the record. The mode is sampled before the first byte, so a cycle that changes it
 * is decoded under the old one.
 */
#include "vsim/bus_tap.hpp"

#include "vsim/controller.hpp"

namespace vsim {

BusTap::BusTap(Controller &controller, ClockFn clock) : controller_(controller), clock_(std::move(clock)) {}

void BusTap::select()
{
	controller_.select();
	selected_ = true;
	begin_cycle();
}

void BusTap::begin_cycle()
{
	cycle_.mosi.clear();
	cycle_.miso.clear();
	cycle_.begin_ns = clock_();
	cycle_.mode = controller_.mode();
}

std::uint8_t BusTap::transfer(std::uint8_t mosi)
{
	// A master that clocks without a select edge still makes one cycle per call.
	const bool unselected = !selected_;
	if (unselected)
		begin_cycle();
	const std::uint8_t miso = controller_.transfer(mosi);
	cycle_.mosi.push_back(mosi);
	cycle_.miso.push_back(miso);
	if (unselected)
		end_cycle();
	return miso;
}

void BusTap::transfer_block(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso)
{
	if (!selected_) {
		SpiSlave::transfer_block(mosi, miso); // a cycle per byte
		return;
	}
	controller_.transfer_block(mosi, miso);
	cycle_.mosi.insert(cycle_.mosi.end(), mosi.begin(), mosi.end());
	cycle_.miso.insert(cycle_.miso.end(), miso.begin(), miso.end());
}

void BusTap::deselect()
{
	controller_.deselect();
	// The controller sees every deselect, but only an open cycle is closed here, so a repeated one
	// decodes nothing.
	if (!selected_)
		return;
	selected_ = false;
	end_cycle();
}

void BusTap::cycle(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso)
{
	// Untraced, the cycle is decoded from the transfer's own bytes, with no copy.
	if (sink_ || selected_ || mosi.empty()) {
		SpiSlave::cycle(mosi, miso);
		return;
	}
	const std::uint64_t begin_ns = clock_();
	const ControllerMode mode = controller_.mode();
	if (mosi.size() != 1 || !controller_.quick_cycle(mosi[0], miso[0]))
		controller_.cycle(mosi, miso);
	decoder_.cycle(mosi, miso, mode, begin_ns / kNsPerMs, nullptr);
}

void BusTap::reset()
{
	controller_.reset();
	// An open cycle is abandoned: its bytes never reach the decoder.
	selected_ = false;
}

void BusTap::end_cycle()
{
	// Select followed by deselect with no bytes is not a cycle.
	if (cycle_.mosi.empty())
		return;
	const std::uint64_t tick = cycle_.begin_ns / kNsPerMs;
	if (!sink_) {
		decoder_.cycle(cycle_.mosi, cycle_.miso, cycle_.mode, tick, nullptr);
		return;
	}
	cycle_.meaning.clear();
	decoder_.cycle(cycle_.mosi, cycle_.miso, cycle_.mode, tick, &cycle_.meaning);
	sink_(cycle_);
}

} // namespace vsim
