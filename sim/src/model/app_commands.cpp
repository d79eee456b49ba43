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
	const auto reply = [](std::vector<std::uint8_t> payload, bool echo = true) {
		Answer a;
		a.reply = std::move(payload);
		a.echo = echo;
		return a;
	};
	const std::size_t n = data.size();

	switch (command) {
	case kPing:
		return n == 0 ? Answer{} : nak;
	case kGetStatus:
		return n == 0 ? reply({s_.status}) : nak;
	case kGetVersion: {
		if (n != 0)
			return nak;
		std::vector<std::uint8_t> p;
		p.reserve(8);
		wire::put32(p, s_.hw_version);
		wire::put32(p, s_.sw_version);
		return reply(std::move(p));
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
		auto bytes = bus_.read_registers(data[0], data[1], data[2]);
		bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), faults_.i2c_short));
		return reply(std::move(bytes));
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
		std::vector<std::uint8_t> p;
		p.reserve(4);
		wire::put32(p, *v);
		return reply(std::move(p));
	}
	case kMemWrite:
		if (n != 8 || !mem_.write32(wire::get32(data, 0), wire::get32(data, 4)))
			return nak;
		return {};
	case kGetAdc: {
		if (n != 0)
			return nak;
		const auto samples = adc_.sample();
		std::vector<std::uint8_t> p;
		p.reserve(2 * samples.size());
		for (auto v : samples)
			wire::put16(p, v);
		return reply(std::move(p));
	}
	case kSetBacklight:
		if (n != 8)
			return nak;
		s_.backlight = {wire::get32(data, 0), wire::get32(data, 4), true};
		return {};
	case kGetUptime: {
		if (n != 0)
			return nak;
		std::vector<std::uint8_t> p;
		p.reserve(8);
		wire::put64(p, uptime_ms());
		return reply(std::move(p));
	}
	case kGetMatSer:
		if (n != 0)
			return nak;
		// The only application reply without a command echo.
		return reply({config_.mat_ser.begin(), config_.mat_ser.end()}, false);
	default:
		return nak;
	}
}

} // namespace vsim
