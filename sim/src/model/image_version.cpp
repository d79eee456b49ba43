/*
 * Finds the hardware and software versions in a firmware image by scanning for a two-word header;
 * the first one found decides.
 */
#include "vsim/controller.hpp"

namespace vsim {
namespace {

constexpr std::uint32_t kMagic1 = 0xFF01FF02;
constexpr std::uint32_t kMagic2 = 0xFF03FF04;
constexpr std::size_t kLastHeaderOffset = 1024;
constexpr std::size_t kHwVersionOffset = 16;
constexpr std::size_t kSwVersionOffset = 20;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at)
{
	return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

} // namespace

std::optional<FirmwareVersion> image_version(std::span<const std::uint8_t> image)
{
	// A header at the last offset, 1024, needs 1048 bytes. Adding on the left keeps a short or
	// empty image from wrapping the unsigned size.
	for (std::size_t h = 0; h <= kLastHeaderOffset && h + kSwVersionOffset + 4 <= image.size(); h += 4) {
		if (le32(image, h) != kMagic1 || le32(image, h + 4) != kMagic2)
			continue;
		const FirmwareVersion v{le32(image, h + kHwVersionOffset), le32(image, h + kSwVersionOffset)};
		if (v.hw == 0xFFFFFFFF && v.sw == 0xFFFFFFFF)
			return std::nullopt;
		return v;
	}
	return std::nullopt;
}

} // namespace vsim
