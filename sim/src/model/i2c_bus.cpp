/*
 * Routes register reads and writes to the device attached at a 7-bit address, as start, register
 * pointer, data and stop. It holds bare pointers, so a device must stay alive until detached.
 */
#include "vsim/i2c_bus.hpp"

namespace vsim {

void I2cBus::attach(std::uint8_t address, I2cDevice *device)
{
	devices_[address & 0x7F] = device;
}

void I2cBus::detach(std::uint8_t address)
{
	devices_.erase(address & 0x7F);
}

I2cDevice *I2cBus::device(std::uint8_t address) const
{
	auto it = devices_.find(address & 0x7F);
	return it == devices_.end() ? nullptr : it->second;
}

bool I2cBus::write_registers(std::uint8_t address, std::uint8_t reg, std::span<const std::uint8_t> data)
{
	I2cDevice *dev = device(address);
	if (!dev || !dev->i2c_start(false))
		return false;
	bool acked = dev->i2c_write(reg);
	for (std::size_t i = 0; acked && i < data.size(); i++)
		acked = dev->i2c_write(data[i]);
	dev->i2c_stop();
	return acked;
}

std::vector<std::uint8_t> I2cBus::read_registers(std::uint8_t address, std::uint8_t reg, std::size_t count)
{
	// No device, or a refused start or pointer, leaves the 0xFF fill, which a caller cannot tell
	// from real 0xFF data.
	std::vector<std::uint8_t> out(count, 0xFF);
	I2cDevice *dev = device(address);
	if (!dev || !dev->i2c_start(false))
		return out;
	if (!dev->i2c_write(reg) || !dev->i2c_start(true)) {
		dev->i2c_stop();
		return out;
	}
	for (auto &b : out)
		b = dev->i2c_read();
	dev->i2c_stop();
	return out;
}

} // namespace vsim
