// Firmware images for tests: the header at a chosen place, a non-trivial body,
// both texts, and the CRC-32 from zlib (the independent oracle of the module's).
#pragma once
#include <zlib.h>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vumotest {

inline constexpr std::size_t kFwHeaderSize = 72;
inline constexpr std::size_t kFwBufferSize = 0x40000;

struct FwImageSpec {
	std::size_t length = 2048;
	std::size_t header_offset = 0;
	std::uint32_t hw = 3, sw = 301; // where the simulated controller takes its versions from
	std::optional<std::int32_t> material_offset = {}; // none: right after the header
	std::optional<std::int32_t> build_offset = {};   // none: after the material number's room
	std::string material = "123456789012345";
	std::string build = "2026-12-24 build 7";
	std::optional<std::uint32_t> stated_length = {}; // none: the real length
};

inline void put_le32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t get_le32(std::span<const std::uint8_t> b, std::size_t at)
{
	return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// zlib's CRC-32 over the image without the four CRC bytes.
inline std::uint32_t fw_crc(std::span<const std::uint8_t> img, std::size_t header_offset, std::size_t length)
{
	const std::size_t field = header_offset + 12;
	uLong c = crc32(0L, Z_NULL, 0);
	c = crc32(c, img.data(), static_cast<uInt>(field));
	c = crc32(c, img.data() + field + 4, static_cast<uInt>(length - field - 4));
	return static_cast<std::uint32_t>(c);
}

inline void fw_fix_crc(std::vector<std::uint8_t> &img, std::size_t header_offset)
{
	put_le32(img, header_offset + 12, fw_crc(img, header_offset, get_le32(img, header_offset + 8)));
}

inline std::vector<std::uint8_t> make_fw_image(const FwImageSpec &s)
{
	std::vector<std::uint8_t> img(s.length);
	for (std::size_t i = 0; i < img.size(); ++i)
		img[i] = static_cast<std::uint8_t>((i * 131 + 7) ^ (i >> 8));
	const std::size_t h = s.header_offset;
	const std::int32_t mat = s.material_offset.value_or(static_cast<std::int32_t>(h + kFwHeaderSize));
	const std::int32_t build = s.build_offset.value_or(mat + 16);
	put_le32(img, h, 0xFF01FF02);
	put_le32(img, h + 4, 0xFF03FF04);
	put_le32(img, h + 8, s.stated_length.value_or(static_cast<std::uint32_t>(s.length)));
	put_le32(img, h + 16, s.hw);
	put_le32(img, h + 20, s.sw);
	put_le32(img, h + 32, static_cast<std::uint32_t>(mat));
	put_le32(img, h + 36, static_cast<std::uint32_t>(build));
	auto put_text = [&](std::int32_t at, const std::string &t, std::size_t room) {
		if (at <= 0 || std::size_t(at) + room > img.size())
			return;
		std::memset(&img[at], 0, room);
		std::memcpy(&img[at], t.data(), std::min(t.size(), room));
	};
	put_text(mat, s.material, 16);
	put_text(build, s.build, 24);
	// With another stated length the CRC runs over the stated range where it can.
	put_le32(img, h + 12, fw_crc(img, h, std::min<std::size_t>(s.stated_length.value_or(s.length), s.length)));
	return img;
}

} // namespace vumotest
