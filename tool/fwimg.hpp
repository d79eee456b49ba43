// The firmware image format the driver accepts: a 72-byte header at a multiple of
// 4 up to offset 1024, the image length, a CRC-32 over the image without its own
// four bytes, and two NUL-terminated texts (material and build number).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fwimg {

inline constexpr std::uint32_t kMagic1 = 0xFF01FF02;
inline constexpr std::uint32_t kMagic2 = 0xFF03FF04;
inline constexpr std::size_t kHeaderSize = 72;
inline constexpr std::size_t kLastHeaderOffset = 1024;
// The driver looks at nothing until more than this many bytes have arrived.
inline constexpr std::size_t kMinExamined = kLastHeaderOffset + 4;
inline constexpr std::size_t kBufferSize = 0x40000; // the driver's firmware buffer
inline constexpr std::size_t kMaterialRoom = 16;
inline constexpr std::size_t kBuildRoom = 24;
inline constexpr std::uint32_t kErased = 0xFFFFFFFF;

// Field offsets inside the header.
inline constexpr std::size_t kOffLength = 8;
inline constexpr std::size_t kOffCrc = 12;
inline constexpr std::size_t kOffHwVersion = 16; // where the controller takes its versions from
inline constexpr std::size_t kOffSwVersion = 20;
inline constexpr std::size_t kOffMaterial = 32;
inline constexpr std::size_t kOffBuild = 36;

std::uint32_t get_le32(std::span<const std::uint8_t> b, std::size_t at);
void put_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v);

// The first magic pair at a multiple of 4 up to 1024, as the driver searches.
std::optional<std::size_t> find_header(std::span<const std::uint8_t> img);
// CRC-32 (zlib) over the first length bytes without the four at header + 12.
std::uint32_t image_crc(std::span<const std::uint8_t> img, std::size_t header, std::size_t length);

struct BuildOptions {
	std::string material_nr;
	std::string build_nr;
	std::optional<std::size_t> header_offset = {};
	std::optional<std::pair<std::uint32_t, std::uint32_t>> versions = {}; // hw, sw
};

struct BuildResult {
	std::vector<std::uint8_t> image;
	std::string error = {};   // empty on success
	std::string warning = {}; // a new header went over bytes that were not erased
};

// The binary with its header filled in (the one it carries, or a new one at the
// header offset, default 0) and both texts appended: length, text places and CRC.
// An image this function built comes back unchanged for the same options: its
// texts are replaced, not appended again.
BuildResult build(std::vector<std::uint8_t> binary, const BuildOptions &opts);

struct Text {
	std::int32_t offset = 0;
	std::size_t room = 0;
	bool in_range = false;
	bool in_file = false; // its room lies inside the file
	std::string text; // up to its NUL, within its room
	bool terminated = false;
};

struct CheckReport {
	std::size_t file_size = 0;
	std::optional<std::size_t> header;
	std::uint32_t magic1 = 0, magic2 = 0, length = 0, crc_stored = 0, crc_computed = 0;
	std::uint32_t hw = kErased, sw = kErased;
	bool crc_ok = false;
	Text material, build;
	bool accepted = false;
	std::string reason; // why the driver refuses it (empty when accepted)
};

// What the driver will make of the whole file written from offset 0.
CheckReport check(std::span<const std::uint8_t> img);
// The report as the check command prints it, one field per line.
std::string format(const CheckReport &r);
// The same as one JSON object (check --json).
std::string format_json(const CheckReport &r);

} // namespace fwimg
