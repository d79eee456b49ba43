/*
 * Puts a simulated board together from its configuration and gives access to its parts. The
 * constructor wires the controller to the clock, the I2C bus and the faults, and attaches the
 * chosen RTC to that bus. Methods that act on the model, such as power_cycle() and load_flash(),
 * take the board's lock themselves. Accessors such as controller() and faults() return references
 * without it, so their caller holds lock() while using them.
 */
#include <array>

#include "board_impl.hpp"

namespace vsim {

// config and clock come first in the class, so the controller can be built from the members after
// the arguments were moved away.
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
	// rtc stays null: rtc_registers() is then empty and restore_rtc() returns false.
	case RtcChipKind::None:
		break;
	}
	// Checked when the board file was read.
	for (const auto &spec : config.faults)
		(void)faults.apply(spec);
	// The bus gets a plain pointer; rtc keeps the ownership.
	if (rtc)
		bus.attach(rtc->address(), rtc.get());
}

Board::Board(BoardConfig config, ClockFn clock) : impl_(std::make_unique<Impl>(std::move(config), std::move(clock))) {}

Board::~Board()
{
	// The node goes first: nothing may reach the model while it is taken apart.
	impl_->spidev.reset();
}

void Board::power_cycle()
{
	vk::MutexLock g(impl_->lock);
	impl_->controller.power_cycle();
}

bool Board::load_flash(std::string_view image)
{
	vk::MutexLock g(impl_->lock);
	auto &c = impl_->controller;
	// The image has to fill the flash exactly; with another size the flash stays as it is.
	if (image.size() != c.memory().flash().size())
		return false;
	c.load_flash({reinterpret_cast<const std::uint8_t *>(image.data()), image.size()});
	return true;
}

std::vector<std::uint8_t> Board::rtc_registers() const
{
	vk::MutexLock g(impl_->lock);
	return impl_->rtc ? impl_->rtc->registers() : std::vector<std::uint8_t>();
}

bool Board::restore_rtc(std::span<const std::uint8_t> saved, std::uint64_t seconds_off)
{
	vk::MutexLock g(impl_->lock);
	return impl_->rtc && impl_->rtc->restore(saved, seconds_off);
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
