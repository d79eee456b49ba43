// The text the bus decoder gives a cycle's frames (the grammar is in docs/board.md):
// what each command's request and reply carry, read from their bytes.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "vsim/bus_decoder.hpp"

namespace vsim::bus_render {

std::string hex_byte(std::uint8_t b);
// " addr=0x00000000 size=1024", " dev=0x6F(MCP7940) reg=0x00(RTCSEC) count=7", or " data=<hex>".
std::string request_fields(std::uint8_t command, ControllerMode mode, std::span<const std::uint8_t> data);
// The reply payload's fields; i2c_request is the last I2C read's device, register and count.
std::string reply_fields(std::uint8_t command, ControllerMode mode, std::span<const std::uint8_t> payload,
			 std::span<const std::uint8_t> i2c_request);

} // namespace vsim::bus_render
