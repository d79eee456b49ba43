// Big-endian fields of the controller's payloads.
#pragma once
#include <cstdint>
#include <span>

namespace vsim::wire {

inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at)
{
	return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Out: a byte container with push_back (a reply payload, a vector).
template <class Out>
void put16(Out &out, std::uint16_t v)
{
	out.push_back(static_cast<std::uint8_t>(v >> 8));
	out.push_back(static_cast<std::uint8_t>(v));
}

template <class Out>
void put32(Out &out, std::uint32_t v)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<std::uint8_t>(v >> shift));
}

template <class Out>
void put64(Out &out, std::uint64_t v)
{
	put32(out, static_cast<std::uint32_t>(v >> 32));
	put32(out, static_cast<std::uint32_t>(v));
}

} // namespace vsim::wire
