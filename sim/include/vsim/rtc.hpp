// The RTC chips on the controller's I2C bus: register-level models with a
// register pointer, time as a Timekeeper, oscillator bits.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include "calendar.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "i2c_bus.hpp"
#include "timekeeper.hpp"

namespace vsim {

class Faults;

// What the two chips share: the pointer protocol (the first byte written after
// START is the register address, every data byte moves the pointer on) and the
// BCD time registers 0x00-0x06.
class RtcChip : public I2cDevice {
public:
	// last_second: the end of the chip's range (rtc_last_second); every time set,
	// through the registers or not, is held within kRtcFirstSecond..last_second.
	RtcChip(ClockFn clock, const RtcConfig &config, const Faults &faults, std::int64_t last_second);
	virtual RtcChipKind kind() const = 0;
	virtual std::uint8_t address() const = 0;

	// Seconds since 1970 on the chip (it counts years 2000 on; what it holds).
	std::int64_t time();
	// Clamped to what the chip can hold.
	void set_time(std::int64_t seconds);
	bool oscillator_running();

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

	// The time registers 0x00-0x06 without the chip's own flag bits. Writes collect
	// in an edit that takes effect at the end of the transfer, so a date written
	// field by field is never normalised halfway (day 29 before month 2).
	std::uint8_t time_register(std::uint8_t reg) const;
	void write_time_register(std::uint8_t reg, std::uint8_t value);
	CivilTime &edit();
	void commit_edit();
	// The first year of the century the year register counts in.
	virtual int century_base(const CivilTime &now) const;
	CivilTime now_civil() const;
	// The latched time inside a read, else the time now.
	CivilTime current() const { return latched_ ? *latched_ : now_civil(); }

	Timekeeper tk_;
	const Faults &faults_;
	std::optional<CivilTime> latched_; // the time read at the start of a read
	bool twelve_hour_ = false;

private:
	std::int64_t clamp_time(std::int64_t seconds) const;

	std::int64_t last_second_;
	int weekday_offset_ = 0; // the weekday register counts from where it was set
	std::optional<CivilTime> edit_;
	int edit_weekday_ = 0; // the weekday register's value (0..6) for the edit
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
	bool st() const { return st_; }
	bool oscrun();

protected:
	std::uint8_t read_register(std::uint8_t reg) override;
	bool write_register(std::uint8_t reg, std::uint8_t value) override;
	std::optional<std::uint8_t> next_pointer(std::uint8_t reg) const override;
	bool valid_pointer(std::uint8_t reg) const override;
	void update_oscillator() override;

private:
	bool st_;
	bool vbaten_ = false; // the datasheet's reset value; the driver's set sequence sets it
	bool pwrfail_ = false;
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
	bool osf() const { return osf_; }

protected:
	std::uint8_t read_register(std::uint8_t reg) override;
	bool write_register(std::uint8_t reg, std::uint8_t value) override;
	std::optional<std::uint8_t> next_pointer(std::uint8_t reg) const override;
	bool valid_pointer(std::uint8_t reg) const override;
	void update_oscillator() override;
	int century_base(const CivilTime &now) const override;

private:
	bool osf_;
	std::array<std::uint8_t, 0x13> regs_{};
};

} // namespace vsim
