// The controller as a byte-level SPI slave: frame reception with checksum, ACK/NAK,
// replies after a delay, the host's ACK, and behind that either the application
// firmware or the serial boot loader.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include "adc.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "faults.hpp"
#include "memory_map.hpp"
#include "spi_slave.hpp"

namespace vsim {

class I2cBus;

inline constexpr std::uint8_t kAck = 0xCC;
inline constexpr std::uint8_t kNak = 0x33;
// The boot loader's packet buffer: the command byte plus 76 data bytes.
inline constexpr std::size_t kBootBufferSize = 77;

enum class ControllerMode { Application, BootLoader };

// Boot loader status codes.
enum BootStatus : std::uint8_t {
	kBootSuccess = 0x40,
	kBootUnknownCmd = 0x41,
	kBootInvalidCmd = 0x42,
	kBootInvalidAdr = 0x43,
	kBootFlashFail = 0x44,
	kBootCrcFail = 0x45,
};

struct Backlight {
	std::uint32_t period = 0;
	std::uint32_t on_time = 0;
	bool received = false;
};

struct FirmwareVersion {
	std::uint32_t hw;
	std::uint32_t sw;
};

class Controller final : public SpiSlave {
public:
	Controller(const ControllerConfig &config, ClockFn clock, I2cBus &bus, Faults &faults);

	std::uint8_t transfer(std::uint8_t mosi) override;
	void transfer_block(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso) override;
	// In the application a 0xCC or 0x33 alone in its chip-select cycle is a stray
	// control byte (a host ACK nobody waits for); the same byte followed by more is a
	// frame's length. The boot loader takes either as a packet size. Inline: the
	// bus tap calls them at every cycle.
	void select() override { s_.cycle_bytes = 0; }
	void deselect() override;
	void cycle(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso) override;
	// The one-byte chip-select cycles of every exchange, as cycle() takes them:
	// a host's zero while an answer is queued and no frame is being received (each
	// read of the host's waits) shifts out the next queued byte; the host's ACK of
	// a reply ends the wait for it. False, with nothing done, for any other cycle.
	bool quick_cycle(std::uint8_t mosi, std::uint8_t &miso)
	{
		if (s_.rx != Rx::Idle || faults_.silence)
			return false;
		if (mosi == 0x00 && sending()) {
			s_.cycle_bytes = 0;
			if (s_.out_zeros) {
				s_.out_zeros--;
				miso = 0x00;
				return true;
			}
			miso = s_.out[s_.out_head];
			if (++s_.out_head == s_.out.size())
				drop_output();
			return true;
		}
		if (mosi == kAck && s_.awaiting_host_ack && !sending()) {
			s_.cycle_bytes = 0;
			s_.awaiting_host_ack = false;
			s_.host_acks++;
			miso = 0x00;
			return true;
		}
		return false;
	}
	void reset() override;
	// Power off and on: SRAM and the peripheral registers lose what they held,
	// the flash keeps it, and the controller starts as at power-on.
	void power_cycle();
	// The flash as a saved image gives it (the size must be the flash's), then a
	// power-on start from it.
	void load_flash(std::span<const std::uint8_t> image);

	ControllerMode mode() const { return s_.mode; }
	FirmwareVersion version() const { return {s_.hw_version, s_.sw_version}; }
	void set_version(FirmwareVersion v);
	AdcRaw adc_raw() const { return adc_.raw(); }
	void set_adc_raw(const AdcRaw &raw) { adc_.set_raw(raw); }
	Backlight backlight() const { return s_.backlight; }
	std::uint8_t status() const { return s_.status; }
	void set_status(std::uint8_t status) { s_.status = status; }
	std::uint8_t boot_status() const { return s_.boot.status; }
	std::uint64_t uptime_ms() const;
	MemoryMap &memory() { return mem_; }
	const MemoryMap &memory() const { return mem_; }
	// Host ACK handshakes: completed with 0xCC, and ended by another byte.
	std::uint32_t host_acks() const { return s_.host_acks; }
	std::uint32_t failed_handshakes() const { return s_.failed_handshakes; }
	// True while nothing is queued for the host and no frame is half received.
	bool idle() const;

private:
	enum class Rx { Idle, Frame, Drop };

	struct Answer {
		bool ack = true;
		std::uint32_t work_delay = 0; // bytes before the ACK (erase, programming)
		bool reply = false;	      // the command left its reply's payload in payload_
		bool echo = true;	      // application frame (with command echo)
	};
	static Answer reply(bool echo = true);

	struct BootLoaderState {
		std::uint8_t status = kBootSuccess;
		std::uint32_t xfer_address = 0;
		std::uint32_t xfer_remaining = 0;
		std::uint32_t blocks = 0; // data blocks since the last download
	};
	struct State {
		ControllerMode mode = ControllerMode::Application;
		Rx rx = Rx::Idle;
		std::array<std::uint8_t, 256> frame{};
		std::size_t received = 0;
		std::size_t expected = 0;
		bool control_byte_start = false; // the frame began with 0xCC or 0x33
		std::size_t cycle_bytes = 0;	 // bytes in the current chip-select cycle
		std::size_t out_zeros = 0; // zeros to shift out before out (an erase wait is up to ~10 MB)
		// The transmit FIFO: out[out_head..] is still to go; emptied as soon as
		// it drains, so it keeps its capacity for the next answer.
		std::vector<std::uint8_t> out;
		std::size_t out_head = 0;
		bool awaiting_host_ack = false;
		std::uint32_t host_acks = 0;
		std::uint32_t failed_handshakes = 0;
		// application
		std::uint32_t hw_version = 0;
		std::uint32_t sw_version = 0;
		std::uint8_t status = 0;
		Backlight backlight;
		std::uint64_t started_ns = 0;
		// boot loader: starts afresh at every restart and every entry from the application
		BootLoaderState boot;
	};

	bool sending() const { return s_.out_zeros != 0 || !s_.out.empty(); }
	void drop_output()
	{
		s_.out.clear();
		s_.out_head = 0;
	}
	void queue_zeros(std::size_t n);
	std::uint8_t clock_byte(std::uint8_t mosi, bool lenient);
	std::size_t shift_out_zeros(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso);
	void receive(std::uint8_t mosi);
	void receive_first(std::uint8_t mosi);
	void start_frame(std::uint8_t length);
	void frame_complete();
	// Restart of the controller's CPU (power-on, RESET, RUN); what is being
	// shifted out stays queued.
	void restart();

	Answer application_command(std::uint8_t command, std::span<const std::uint8_t> data);
	Answer boot_loader_command(std::uint8_t command, std::span<const std::uint8_t> data);
	Answer boot_download(std::span<const std::uint8_t> data);
	Answer boot_send_data(std::span<const std::uint8_t> data);

	ControllerConfig config_;
	ClockFn clock_;
	I2cBus &bus_;
	Faults &faults_;
	MemoryMap mem_;
	Adc adc_;
	State s_;
	// The payload of the reply being answered, built by the command in place: a
	// reply frame's length is one byte, so it never holds more than 253 bytes.
	class Payload {
	public:
		void clear() { size_ = 0; }
		void push_back(std::uint8_t b) { bytes_[size_++] = b; }
		// Longer: the new bytes are fill.
		void resize(std::size_t n, std::uint8_t fill = 0x00)
		{
			if (n > size_)
				std::fill(bytes_.begin() + size_, bytes_.begin() + n, fill);
			size_ = n;
		}
		void assign(std::span<const std::uint8_t> b)
		{
			std::copy(b.begin(), b.end(), bytes_.begin());
			size_ = b.size();
		}
		std::size_t size() const { return size_; }
		const std::uint8_t *begin() const { return bytes_.data(); }
		const std::uint8_t *end() const { return bytes_.data() + size_; }

	private:
		std::array<std::uint8_t, 255> bytes_{};
		std::size_t size_ = 0;
	};
	Payload payload_;
};

inline void Controller::deselect()
{
	// The application forgets a stray control byte that began a frame. The boot
	// loader takes any non-zero first byte as a packet size: a lone 0xCC is a packet
	// too large for its buffer, read to its end (203 more bytes) and dropped; 0x33
	// one of 51 bytes.
	if (s_.mode == ControllerMode::Application && s_.rx != Rx::Idle && s_.received == 1 &&
	    s_.control_byte_start && s_.cycle_bytes == 1)
		s_.rx = Rx::Idle;
	s_.cycle_bytes = 0;
}

// The versions an image carries: little-endian words at header offsets 16 (hw)
// and 20 (sw), the header found as the image validator finds it (magic words at
// a multiple of 4 up to offset 1024). None without a header or with erased words.
std::optional<FirmwareVersion> image_version(std::span<const std::uint8_t> image);

} // namespace vsim
