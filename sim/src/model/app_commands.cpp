// The application firmware's command set. A frame whose payload does not fit its
// command, an unknown command and an address outside the memory map get a NAK.
#include <algorithm>

#include "vsim/controller.hpp"
#include "vsim/faults.hpp"
#include "vsim/i2c_bus.hpp"
#include "wire_order.hpp"

namespace vsim {
namespace {

enum AppCommand : std::uint8_t {
	kPing = 0x20,
	kGetStatus = 0x23,
	kGetVersion = 0x51,
	kStartBootLoader = 0x53,
	kI2cRead = 0x56,
	kI2cWrite = 0x57,
	kMemRead = 0x58,
	kMemWrite = 0x59,
	kGetAdc = 0x5A,
	kSetBacklight = 0x5B,
	kGetUptime = 0x5C,
	kGetMatSer = 0x5E,
};

// An application reply carries the command echo and at most 252 payload bytes.
constexpr std::size_t kMaxAppPayload = 255 - 3;

} // namespace

Controller::Answer Controller::application_command(std::uint8_t command, std::span<const std::uint8_t> data)
{
	Answer nak;
	nak.ack = false;
	const std::size_t n = data.size();

	switch (command) {
	case kPing:
		return n == 0 ? Answer{} : nak;
	case kGetStatus:
		if (n != 0)
			return nak;
		payload_.push_back(s_.status);
		return reply();
	case kGetVersion: {
		if (n != 0)
			return nak;
		wire::put32(payload_, s_.hw_version);
		wire::put32(payload_, s_.sw_version);
		return reply();
	}
	case kStartBootLoader:
		if (n != 0)
			return nak;
		s_.mode = ControllerMode::BootLoader;
		s_.boot = BootLoaderState{};
		return {};
	case kI2cRead: {
		if (n != 3 || data[2] > kMaxAppPayload)
			return nak;
		payload_.assign(bus_.read_registers(data[0], data[1], data[2]));
		payload_.resize(payload_.size() - std::min<std::size_t>(payload_.size(), faults_.i2c_short));
		return reply();
	}
	case kI2cWrite:
		if (n < 3 || data[2] != n - 3)
			return nak;
		// The firmware has no way to report a device that did not acknowledge.
		(void)bus_.write_registers(data[0], data[1], data.subspan(3));
		return {};
	case kMemRead: {
		if (n != 4)
			return nak;
		const auto v = mem_.read32(wire::get32(data, 0));
		if (!v)
			return nak;
		wire::put32(payload_, *v);
		return reply();
	}
	case kMemWrite:
		if (n != 8 || !mem_.write32(wire::get32(data, 0), wire::get32(data, 4)))
			return nak;
		return {};
	case kGetAdc: {
		if (n != 0)
			return nak;
		const auto samples = adc_.sample();
		for (auto v : samples)
			wire::put16(payload_, v);
		return reply();
	}
	case kSetBacklight:
		if (n != 8)
			return nak;
		s_.backlight = {wire::get32(data, 0), wire::get32(data, 4), true};
		return {};
	case kGetUptime: {
		if (n != 0)
			return nak;
		wire::put64(payload_, uptime_ms());
		return reply();
	}
	case kGetMatSer:
		if (n != 0)
			return nak;
		// The only application reply without a command echo.
		payload_.assign(config_.mat_ser);
		return reply(false);
	default:
		return nak;
	}
}

} // namespace vsim
