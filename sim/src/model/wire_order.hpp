// Big-endian fields of the controller's payloads.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace vsim::wire {

inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at)
{
	return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

inline void put16(std::vector<std::uint8_t> &out, std::uint16_t v)
{
	out.push_back(static_cast<std::uint8_t>(v >> 8));
	out.push_back(static_cast<std::uint8_t>(v));
}

inline void put32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put64(std::vector<std::uint8_t> &out, std::uint64_t v)
{
	put32(out, static_cast<std::uint32_t>(v >> 32));
	put32(out, static_cast<std::uint32_t>(v));
}

} // namespace vsim::wire
