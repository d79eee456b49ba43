/*
 * Keeps a clock chip's time registers current on demand and serves them to direct calls and to an
 * I2C byte stream. Entry points that need the time call update_oscillator, then catch_up, before
 * they touch the registers. On the bus, i2c_start does this once, and the byte calls then follow
 * pointer_.
 */
#include "vsim/rtc.hpp"

#include "vsim/faults.hpp"

namespace vsim {

RtcChip::RtcChip(ClockFn clock, const RtcConfig &config, const Faults &faults)
	: tk_(std::move(clock), config.running), faults_(faults)
{
}

void RtcChip::catch_up()
{
	count_seconds(time_, tk_.take_seconds(), century_bit());
}

std::optional<std::int64_t> RtcChip::time()
{
	update_oscillator();
	catch_up();
	return registers_time(time_, century_bit());
}

void RtcChip::set_time(std::int64_t seconds)
{
	update_oscillator();
	catch_up();
	set_registers_time(time_, seconds, century_bit());
	// The next second starts in full from the moment of setting.
	tk_.restart_divider();
}

bool RtcChip::oscillator_running()
{
	update_oscillator();
	return tk_.running();
}

std::vector<std::uint8_t> RtcChip::registers()
{
	update_oscillator();
	catch_up();
	std::vector<std::uint8_t> r(register_count());
	for (std::size_t i = 0; i < r.size(); i++)
		r[i] = read_register(static_cast<std::uint8_t>(i));
	return r;
}

bool RtcChip::write_registers(std::uint8_t reg, std::span<const std::uint8_t> data)
{
	if (!valid_pointer(reg))
		return false;
	// Walks the pointer through the whole write first, so a run past the registers is refused
	// before anything changes.
	std::optional<std::uint8_t> p = reg;
	for (std::size_t i = 1; i < data.size(); i++)
		if (!(p = next_pointer(*p)))
			return false;
	update_oscillator();
	catch_up();
	p = reg;
	for (auto byte : data) {
		(void)write_register(*p, byte);
		p = next_pointer(*p);
	}
	return true;
}

bool RtcChip::i2c_start(bool read)
{
	if (faults_.rtc_absent)
		return false;
	update_oscillator();
	catch_up();
	expect_pointer_ = !read;
	return true;
}

bool RtcChip::i2c_write(std::uint8_t byte)
{
	if (expect_pointer_) {
		expect_pointer_ = false;
		if (!valid_pointer(byte)) {
			// With no pointer, later writes are refused and reads return 0xFF.
			pointer_.reset();
			return false;
		}
		pointer_ = byte;
		return true;
	}
	if (!pointer_)
		return false;
	const bool ok = write_register(*pointer_, byte);
	// The pointer moves on even when the register refused the byte.
	pointer_ = next_pointer(*pointer_);
	return ok;
}

std::uint8_t RtcChip::i2c_read()
{
	if (!pointer_)
		return 0xFF; // nobody drives the bus
	const std::uint8_t v = read_register(*pointer_);
	pointer_ = next_pointer(*pointer_);
	return v;
}

void RtcChip::i2c_stop()
{
	// pointer_ survives the stop, so a later read continues from it.
	expect_pointer_ = false;
}

} // namespace vsim
