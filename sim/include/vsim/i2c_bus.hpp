// The controller's I2C bus: 7-bit addressed devices, register-style transactions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace vsim {

// A device on the bus, called at the bus events of a transaction.
class I2cDevice {
public:
	virtual ~I2cDevice() = default;
	// START (or repeated START) with this device's address; false: no ACK.
	virtual bool i2c_start(bool read) = 0;
	// A byte written by the master; false: the device did not acknowledge it.
	virtual bool i2c_write(std::uint8_t byte) = 0;
	// A byte read by the master (the master acknowledges it).
	virtual std::uint8_t i2c_read() = 0;
	virtual void i2c_stop() = 0;
};

// The bus with its devices. Lines are pulled up: a byte no device drives reads 0xFF.
class I2cBus {
public:
	void attach(std::uint8_t address, I2cDevice *device);
	void detach(std::uint8_t address);
	I2cDevice *device(std::uint8_t address) const;

	// START addr+W, reg, data..., STOP. False at the first byte not acknowledged
	// (the transaction stops there).
	bool write_registers(std::uint8_t address, std::uint8_t reg, std::span<const std::uint8_t> data);
	// START addr+W, reg, repeated START addr+R, count bytes, STOP. A device that does
	// not acknowledge its address or the register leaves the bus high: 0xFF bytes.
	std::vector<std::uint8_t> read_registers(std::uint8_t address, std::uint8_t reg, std::size_t count);

private:
	std::map<std::uint8_t, I2cDevice *> devices_;
};

} // namespace vsim
