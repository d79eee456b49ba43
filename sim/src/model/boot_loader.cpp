// The serial boot loader: ping, download with erase, data, status, run, reset.
// Every packet with a good checksum is acknowledged; the outcome is in the status.
#include <algorithm>

#include "vsim/controller.hpp"
#include "vsim/faults.hpp"
#include "wire_order.hpp"

namespace vsim {
namespace {

enum BootCommand : std::uint8_t {
	kPing = 0x20,
	kDownload = 0x21,
	kRun = 0x22,
	kGetStatus = 0x23,
	kSendData = 0x24,
	kReset = 0x25,
};

} // namespace

Controller::Answer Controller::boot_loader_command(std::uint8_t command, std::span<const std::uint8_t> data)
{
	switch (command) {
	case kPing:
		s_.boot.status = kBootSuccess;
		return {};
	case kDownload:
		return boot_download(data);
	case kRun:
		if (data.size() != 4) {
			s_.boot.status = kBootInvalidCmd;
			return {};
		}
		restart(); // the ACK still goes out first
		return {};
	case kGetStatus: {
		// Reading the status does not clear it.
		payload_.push_back(s_.boot.status);
		return reply(false);
	}
	case kSendData:
		return boot_send_data(data);
	case kReset:
		restart();
		return {};
	default:
		s_.boot.status = kBootUnknownCmd;
		return {};
	}
}

Controller::Answer Controller::boot_download(std::span<const std::uint8_t> data)
{
	Answer a;
	s_.boot.status = kBootSuccess;
	s_.boot.blocks = 0;
	if (data.size() != 8) {
		s_.boot.status = kBootInvalidCmd;
	} else {
		const std::uint32_t address = wire::get32(data, 0);
		const std::uint32_t size = wire::get32(data, 4);
		if ((address & 3) || address > mem_.flash_size() || size > mem_.flash_size() - address) {
			s_.boot.status = kBootInvalidAdr;
		} else {
			std::uint32_t pages = 0;
			for (std::uint64_t p = address / kFlashPageSize * kFlashPageSize; p < std::uint64_t(address) + size;
			     p += kFlashPageSize, pages++)
				mem_.erase_page(static_cast<std::uint32_t>(p));
			// The ACK comes only after the erase.
			a.work_delay = pages * config_.erase_delay;
			s_.boot.xfer_address = address;
			s_.boot.xfer_remaining = size;
		}
	}
	if (s_.boot.status != kBootSuccess)
		s_.boot.xfer_remaining = 0;
	for (const auto &f : faults_.boot_status)
		if (!f.block)
			s_.boot.status = f.status;
	return a;
}

Controller::Answer Controller::boot_send_data(std::span<const std::uint8_t> data)
{
	Answer a;
	s_.boot.status = kBootSuccess;
	s_.boot.blocks++;
	const bool fail = faults_.flash_fail_all || std::find(faults_.flash_fail_blocks.begin(), faults_.flash_fail_blocks.end(),
							  s_.boot.blocks) != faults_.flash_fail_blocks.end();
	if (data.size() > s_.boot.xfer_remaining) {
		s_.boot.status = kBootInvalidAdr;
		s_.boot.xfer_remaining = 0;
	} else if (fail) {
		s_.boot.status = kBootFlashFail;
		s_.boot.xfer_remaining = 0;
	} else {
		// Programmed in whole words from the packet buffer: a short tail takes what
		// the buffer held there from earlier packets.
		const std::size_t whole = (data.size() + 3) & ~std::size_t{3};
		mem_.program(s_.boot.xfer_address, std::span<const std::uint8_t>(data.data(), whole));
		s_.boot.xfer_address += static_cast<std::uint32_t>(data.size());
		s_.boot.xfer_remaining -= static_cast<std::uint32_t>(data.size());
		a.work_delay = config_.program_delay;
	}
	for (const auto &f : faults_.boot_status)
		if (f.block && *f.block == s_.boot.blocks)
			s_.boot.status = f.status;
	return a;
}

} // namespace vsim
