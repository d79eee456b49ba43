// The controller link's frame checksum, the one copy the tests share: the low 8
// bits of the sum of every byte after the length and checksum bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vumotest {

inline std::uint8_t frame_sum(const std::vector<std::uint8_t> &frame, std::size_t from = 2)
{
	std::uint8_t sum = 0;
	for (std::size_t i = from; i < frame.size(); i++)
		sum = static_cast<std::uint8_t>(sum + frame[i]);
	return sum;
}

// [length][checksum][cmd][data...], the length counting every byte.
inline std::vector<std::uint8_t> host_frame(std::uint8_t cmd, const std::vector<std::uint8_t> &data = {})
{
	std::vector<std::uint8_t> f{static_cast<std::uint8_t>(data.size() + 3), 0, cmd};
	f.insert(f.end(), data.begin(), data.end());
	f[1] = frame_sum(f);
	return f;
}

} // namespace vumotest
