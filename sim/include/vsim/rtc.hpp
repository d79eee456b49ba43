// The RTC chips on the controller's I2C bus: register-level models with a
// register pointer, the time registers as counters (time_registers.hpp) driven
// by an oscillator on the emulated clock (timekeeper.hpp), and the chips' flags.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include "clock.hpp"
#include "config.hpp"
#include "i2c_bus.hpp"
#include "time_registers.hpp"
#include "timekeeper.hpp"

namespace vsim {

class Faults;

// What the two chips share: the pointer protocol (the first byte written after
// START is the register address, every data byte moves the pointer on) and the
// BCD time registers 0x00-0x06, which hold the bytes as written.
class RtcChip : public I2cDevice {
public:
	RtcChip(ClockFn clock, const RtcConfig &config, const Faults &faults);
	virtual RtcChipKind kind() const = 0;
	virtual std::uint8_t address() const = 0;
	// Registers 0x00 .. register_count() - 1.
	virtual std::size_t register_count() const = 0;

	// Seconds since 1970 of the date and time the registers show; none when they
	// show none (bytes that are no time, a date the calendar has not).
	std::optional<std::int64_t> time();
	// Sets the time registers to seconds, in the hour mode they are in, the
	// weekday 1 = Sunday; the divider restarts. The caller keeps to the chip's
	// range (kRtcFirstSecond .. rtc_last_second).
	void set_time(std::int64_t seconds);
	bool oscillator_running();

	// Every register as a read from 0x00 shows it now.
	std::vector<std::uint8_t> registers();
	// As one I2C write of data from reg, with the chip's own rules (read-only
	// bits, OSF); false, with nothing written, where the chip would not
	// acknowledge a byte.
	bool write_registers(std::uint8_t reg, std::span<const std::uint8_t> data);
	// A power-up from what the battery kept: saved is registers() of the chip as
	// it was at power-down, seconds_off how long the board was off. What the chip
	// does meanwhile on its battery is the chip's (see each). False, with
	// nothing changed, for a state of another size.
	virtual bool restore(std::span<const std::uint8_t> saved, std::uint64_t seconds_off) = 0;

	bool i2c_start(bool read) override;
	bool i2c_write(std::uint8_t byte) override;
	std::uint8_t i2c_read() override;
	void i2c_stop() override;

protected:
	// Register access with the pointer already checked; false: not acknowledged.
	virtual std::uint8_t read_register(std::uint8_t reg) = 0;
	virtual bool write_register(std::uint8_t reg, std::uint8_t value) = 0;
	// The pointer after an access at reg; none: past the end (not acknowledged).
	virtual std::optional<std::uint8_t> next_pointer(std::uint8_t reg) const = 0;
	virtual bool valid_pointer(std::uint8_t reg) const = 0;
	// Brings the oscillator in line with the control bits and the faults.
	virtual void update_oscillator() = 0;
	// The DS3231's month bit 7, toggled by the year's roll-over.
	virtual bool century_bit() const { return false; }

	// Counts the seconds the oscillator ran since the last look into the time
	// registers. Done at each START, and so the time a read returns is latched
	// there, as both chips latch it: a multi-byte read never tears across a second.
	void catch_up();

	TimeRegisters time_{};
	Timekeeper tk_;
	const Faults &faults_;

private:
	std::optional<std::uint8_t> pointer_;
	bool expect_pointer_ = false;
};

// MCP7940 at 0x6F.
class Mcp7940 final : public RtcChip {
public:
	static constexpr std::uint8_t kAddress = 0x6F;
	Mcp7940(ClockFn clock, const RtcConfig &config, const Faults &faults);
	RtcChipKind kind() const override { return RtcChipKind::Mcp7940; }
	std::uint8_t address() const override { return kAddress; }
	std::size_t register_count() const override { return 0x60; }
	bool st() const { return time_[0] & 0x80; }
	bool oscrun();
	// With VBATEN set the chip ran on its battery: the time counted on (while ST
	// was set), PWRFAIL set and the power-down and power-up minutes in 0x18-0x1F.
	// With VBATEN clear (its reset value) it was unpowered: it comes up as at
	// its power-on reset, oscillator stopped, 2000-01-01 00:00:00.
	bool restore(std::span<const std::uint8_t> saved, std::uint64_t seconds_off) override;

protected:
	std::uint8_t read_register(std::uint8_t reg) override;
	bool write_register(std::uint8_t reg, std::uint8_t value) override;
	std::optional<std::uint8_t> next_pointer(std::uint8_t reg) const override;
	bool valid_pointer(std::uint8_t reg) const override;
	void update_oscillator() override;

private:
	void power_on_reset();
	void stamp(std::uint8_t reg); // the power-fail time stamp at reg..reg+3

	std::optional<std::uint64_t> st_changed_ns_; // none: long ago
	std::array<std::uint8_t, 0x60> regs_{};	     // everything but the time registers
};

// DS3231 at 0x68.
class Ds3231 final : public RtcChip {
public:
	static constexpr std::uint8_t kAddress = 0x68;
	Ds3231(ClockFn clock, const RtcConfig &config, const Faults &faults);
	RtcChipKind kind() const override { return RtcChipKind::Ds3231; }
	std::uint8_t address() const override { return kAddress; }
	std::size_t register_count() const override { return 0x13; }
	bool osf() const { return osf_; }
	// On its battery the time counts on, unless EOSC (control bit 7) stops the
	// oscillator there: then the time stands and OSF is set.
	bool restore(std::span<const std::uint8_t> saved, std::uint64_t seconds_off) override;

protected:
	std::uint8_t read_register(std::uint8_t reg) override;
	bool write_register(std::uint8_t reg, std::uint8_t value) override;
	std::optional<std::uint8_t> next_pointer(std::uint8_t reg) const override;
	bool valid_pointer(std::uint8_t reg) const override;
	void update_oscillator() override;
	bool century_bit() const override { return true; }

private:
	bool osf_;
	std::array<std::uint8_t, 0x13> regs_{};
};

} // namespace vsim
