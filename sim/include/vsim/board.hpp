// The simulated board: the controller with its memory, boot loader and ADC, the
// I2C bus with the RTC chip, the faults, the spidev node, and the control files.
//
//   vsim::Board board(vsim::BoardConfig::defaults(), vsim::kernel_clock());
//   board.attach_spidev();	// /dev/spidev1.0 appears in the booted kernel
//   board.control_write("fault", "nak 0x5A");
//
// Thread safety: the spidev node runs the model inside the kernel; control_read
// and control_write may be called from any thread outside it. Both take lock(),
// which is never held while the kernel's clock is charged for wire time.
#pragma once
#include <memory>
#include <mutex>
#include "vk/thread_annotations.hpp"
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "clock.hpp"
#include "bus_tap.hpp"
#include "config.hpp"

namespace vsim {

class Controller;
class Faults;
class I2cBus;
class RtcChip;
class SpiSlave;
class Spidev;

inline constexpr std::string_view kSpidevPath = "/dev/spidev1.0";

class Board {
public:
	Board(BoardConfig config, ClockFn clock);
	~Board();
	Board(const Board &) = delete;
	Board &operator=(const Board &) = delete;

	// Registers the spidev character device at path in the booted kernel (defined
	// in the kernel-linked part of the library). Replaces an earlier node.
	void attach_spidev(std::string path = std::string(kSpidevPath));
	void detach_spidev();
	Spidev *spidev() const;

	// Direct access for tests and the board program; callers outside the kernel
	// that run concurrently with it hold lock() while they use these.
	vk::Mutex &lock() const;
	// What an SPI master drives: the controller behind the bus decoder.
	SpiSlave &slave();
	Controller &controller();
	I2cBus &i2c();
	RtcChip *rtc(); // null when the board has none
	Faults &faults();
	const BoardConfig &config() const;

	// Powers the controller off and on (Controller::power_cycle); the RTC chip
	// runs on its battery meanwhile.
	void power_cycle();
	// The flash from a saved image of its size (then a power-on start from it);
	// false, with nothing changed, for an image of another size.
	bool load_flash(std::string_view image);
	// What the RTC's battery keeps: its registers (RtcChip::registers()); empty
	// on a board without a chip.
	std::vector<std::uint8_t> rtc_registers() const;
	// The RTC powered up from saved registers after seconds_off seconds on its
	// battery (RtcChip::restore); false, with nothing changed, without a chip or
	// for registers of another chip's size.
	bool restore_rtc(std::span<const std::uint8_t> saved, std::uint64_t seconds_off);

	// The bus trace: every chip-select cycle from now on goes to sink (called
	// with the lock held, in the transfer's kernel context); an empty one stops it.
	void set_bus_sink(BusSink sink);
	struct Status {
		ControllerMode mode;
		BusCounters bus;
		std::string faults; // as the "fault" file lists them
	};
	Status status() const;

	struct Impl;

	// One control file (the files and the fault grammar are documented in
	// docs/board.md): read under the lock, written (0644 only) under the lock with
	// 0 or a negative errno and nothing changed.
	struct Control {
		std::string_view name;
		unsigned mode;	// 0644 writable, 0444 read-only
		bool binary;	// raw bytes with the read's size, not text
		std::string (*read)(const Impl &);
		int (*write)(Impl &, std::string_view); // null for a read-only file
		std::string takes; // what a write must hold, said when one is refused
	};
	// Every control file: "adc_raw", "version", "backlight", "flash", "rtc_time",
	// "rtc_regs", "fault".
	static std::span<const Control> controls();
	std::string control_read(const Control &c) const;
	int control_write(const Control &c, std::string_view text);
	// By name: a read of an unknown name gives "", a write -EINVAL; "rtc_time" on
	// a board without a chip gives -ENODEV (so does "rtc_regs").
	std::string control_read(std::string_view name) const;
	int control_write(std::string_view name, std::string_view text);
	// Why control_write would refuse text, in words (the line and the word of a
	// fault file's text); empty where there is nothing more to say than EINVAL.
	std::string control_refusal(std::string_view name, std::string_view text) const;

private:
	std::unique_ptr<Impl> impl_;
};

} // namespace vsim
