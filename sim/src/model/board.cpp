#include <array>

#include "board_impl.hpp"

namespace vsim {

Board::Impl::Impl(BoardConfig c, ClockFn clk)
	: config(std::move(c)), clock(std::move(clk)), controller(config.controller, clock, bus, faults),
	  tap(controller, clock)
{
	switch (config.rtc.chip) {
	case RtcChipKind::Mcp7940:
		rtc = std::make_unique<Mcp7940>(clock, config.rtc, faults);
		break;
	case RtcChipKind::Ds3231:
		rtc = std::make_unique<Ds3231>(clock, config.rtc, faults);
		break;
	case RtcChipKind::None:
		break;
	}
	if (rtc)
		bus.attach(rtc->address(), rtc.get());
}

Board::Board(BoardConfig config, ClockFn clock) : impl_(std::make_unique<Impl>(std::move(config), std::move(clock))) {}

Board::~Board()
{
	// The node goes first: nothing may reach the model while it is taken apart.
	impl_->spidev.reset();
}

Spidev *Board::spidev() const
{
	return impl_->spidev.get();
}

vk::Mutex &Board::lock() const
{
	return impl_->lock;
}

SpiSlave &Board::slave()
{
	return impl_->tap;
}

Controller &Board::controller()
{
	return impl_->controller;
}

I2cBus &Board::i2c()
{
	return impl_->bus;
}

RtcChip *Board::rtc()
{
	return impl_->rtc.get();
}

Faults &Board::faults()
{
	return impl_->faults;
}

const BoardConfig &Board::config() const
{
	return impl_->config;
}

} // namespace vsim
