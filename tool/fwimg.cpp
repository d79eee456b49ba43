/*
 * Builds firmware images and predicts whether the driver would accept a given file. build() finds
 * or lays down the header, appends the two texts, pads the result, and fills in the CRC last;
 * problems come back as text in the result. check() reads the header fields into a CheckReport,
 * and refusal() turns that report into the first reason against the image, an empty reason meaning
 * accepted. format() and format_json() only render a finished report. Both directions share
 * find_header() and image_crc(), so the builder and the checker agree on where the header is and
 * what the CRC covers.
 */
#include "fwimg.hpp"
#include <zlib.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fwimg {

// Does no range check: the caller guarantees at + 4 bytes. Only the top byte needs the cast, since
// shifting it by 24 as an int could reach the sign bit. The bytes 02 FF 01 FF read as 0xFF01FF02.
std::uint32_t get_le32(std::span<const std::uint8_t> b, std::size_t at)
{
	return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v)
{
	for (std::size_t i = 0; i < 4; ++i)
		b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::optional<std::size_t> find_header(std::span<const std::uint8_t> img)
{
	// The second condition keeps both words inside the span, so fewer than 8 bytes find nothing. A
	// hit vouches for the magic words only, not for a complete 72-byte header.
	for (std::size_t h = 0; h <= kLastHeaderOffset && h + 8 <= img.size(); h += 4)
		if (get_le32(img, h) == kMagic1 && get_le32(img, h + 4) == kMagic2)
			return h;
	return std::nullopt;
}

std::uint32_t image_crc(std::span<const std::uint8_t> img, std::size_t header, std::size_t length)
{
	// Needs header + 16 <= length <= img.size(), or the subtraction below wraps. Feeding the two
	// pieces in turn gives the CRC of their concatenation: with the header at 0 and length 1032,
	// these are bytes 0 to 11 and the 1016 bytes from 16 on.
	const std::size_t field = header + kOffCrc;
	uLong c = crc32(0L, Z_NULL, 0);
	c = crc32(c, img.data(), static_cast<uInt>(field));
	c = crc32(c, img.data() + field + 4, static_cast<uInt>(length - field - 4));
	return static_cast<std::uint32_t>(c);
}

BuildResult build(std::vector<std::uint8_t> bin, const BuildOptions &o)
{
	// Equal to the room is already too long, because one byte stays for the NUL: 15 characters fit
	// here, 23 in the build number.
	if (o.material_nr.size() >= kMaterialRoom)
		return {{}, "the material number has room for " + std::to_string(kMaterialRoom - 1) + " characters"};
	if (o.build_nr.size() >= kBuildRoom)
		return {{}, "the build number has room for " + std::to_string(kBuildRoom - 1) + " characters"};
	const auto found = find_header(bin);
	std::size_t h = 0;
	// An offset option never moves a header the binary already carries; it may only confirm it.
	if (found && o.header_offset && *o.header_offset != *found)
		return {{}, "the binary carries its header at " + std::to_string(*found) + ", not at " +
				    std::to_string(*o.header_offset)};
	if (found)
		h = *found;
	else if (o.header_offset)
		h = *o.header_offset;
	if (h % 4 || h > kLastHeaderOffset)
		return {{}, "the header offset must be a multiple of 4 from 0 to 1024"};
	std::string warning;
	if (found) {
		// An image built here: the texts we appended end it, so they are cut off
		// and written afresh rather than appended a second time.
		const std::size_t len = get_le32(bin, h + kOffLength);
		const std::size_t mat = get_le32(bin, h + kOffMaterial);
		// All of these must hold before anything is cut: the length matches, the texts lie side by
		// side after the header, and only 0xFF padding follows. For an image built from an empty
		// binary, the texts sit at 72 and 88 and end at 112, with padding up to 1032; cutting back
		// to 72 lets the steps below rebuild the same bytes.
		if (len == bin.size() && mat % 4 == 0 && mat >= h + kHeaderSize &&
		    get_le32(bin, h + kOffBuild) == mat + kMaterialRoom && mat + kMaterialRoom + kBuildRoom <= len &&
		    std::all_of(bin.begin() + static_cast<long>(mat + kMaterialRoom + kBuildRoom), bin.end(),
				[](std::uint8_t b) { return b == 0xFF; }))
			bin.resize(mat);
	} else {
		const std::size_t end = std::min(bin.size(), h + kHeaderSize);
		// The inner min keeps the range valid when the header lies past the end of the binary: 100
		// bytes with the header at 1024 give an empty range and no warning.
		const auto used = std::count_if(bin.begin() + static_cast<long>(std::min(h, end)),
						bin.begin() + static_cast<long>(end), [](std::uint8_t b) { return b != 0xFF; });
		if (used)
			warning = "the header at offset " + std::to_string(h) + " overwrites " + std::to_string(used) +
				  " of the binary's bytes that are not erased (0xFF) there, such as a vector table; "
				  "give the binary a header of its own or choose --header-offset";
	}
	if (bin.size() < h + kHeaderSize)
		bin.resize(h + kHeaderSize, 0xFF);
	if (!found) {
		// Fields not written later stay erased, which is how the report recognises missing
		// versions. A header the binary carries keeps its own values instead.
		std::fill(bin.begin() + static_cast<long>(h), bin.begin() + static_cast<long>(h + kHeaderSize), 0xFF);
		put_le32(bin, h, kMagic1);
		put_le32(bin, h + 4, kMagic2);
	}
	// The texts go after the code, each in its full room.
	bin.resize((bin.size() + 3) & ~std::size_t{3}, 0xFF);
	// The rounding above makes this a multiple of 4, for example 1001 bytes become 1004; the
	// recognition of an earlier build depends on it.
	const std::size_t mat = bin.size();
	// The zero fill supplies the NULs, as the copies below bring none.
	bin.resize(mat + kMaterialRoom + kBuildRoom, 0);
	std::memcpy(&bin[mat], o.material_nr.data(), o.material_nr.size());
	std::memcpy(&bin[mat + kMaterialRoom], o.build_nr.data(), o.build_nr.size());
	// The driver examines nothing up to 1028 bytes: a smaller image is padded.
	if (bin.size() <= kMinExamined)
		bin.resize(kMinExamined + 4, 0xFF);
	// Tested only now, because the texts and the padding count towards the size.
	if (bin.size() > kBufferSize)
		return {{}, "the image would have " + std::to_string(bin.size()) + " bytes; the driver takes at most " +
				    std::to_string(kBufferSize)};
	put_le32(bin, h + kOffLength, static_cast<std::uint32_t>(bin.size()));
	put_le32(bin, h + kOffMaterial, static_cast<std::uint32_t>(mat));
	put_le32(bin, h + kOffBuild, static_cast<std::uint32_t>(mat + kMaterialRoom));
	if (o.versions) {
		put_le32(bin, h + kOffHwVersion, o.versions->first);
		put_le32(bin, h + kOffSwVersion, o.versions->second);
	}
	// Must stay the last write: the CRC covers the length, the offsets, the versions and the texts
	// set above.
	put_le32(bin, h + kOffCrc, image_crc(bin, h, bin.size()));
	return {std::move(bin), {}, std::move(warning)};
}

namespace {

Text read_text(std::span<const std::uint8_t> img, std::uint32_t length, std::int32_t offset, std::size_t room)
{
	Text t;
	t.offset = offset;
	t.room = room;
	// The whole room must fit, not just the text: offset 1016 with room 16 fits a length of 1032,
	// 1017 does not. The sum is done in 64 bits so it cannot wrap, and an erased offset word
	// arrives as -1 and fails the first test. in_range goes by the stated length, in_file by the
	// real size.
	t.in_range = offset > 0 && static_cast<std::uint64_t>(offset) + room <= length;
	t.in_file = offset > 0 && static_cast<std::uint64_t>(offset) + room <= img.size();
	if (!t.in_file)
		return t;
	const std::size_t end = static_cast<std::size_t>(offset) + room;
	for (std::size_t i = static_cast<std::size_t>(offset); i < end; ++i) {
		if (!img[i]) {
			t.terminated = true;
			break;
		}
		t.text.push_back(static_cast<char>(img[i]));
	}
	return t;
}

// The order matters, as the first match wins and later tests build on earlier ones. The
// subtraction of h cannot wrap because find_header saw 8 bytes there, and the length is only
// meaningful once the whole header is known to fit.
std::string refusal(const CheckReport &r)
{
	const std::size_t n = r.file_size;
	if (n <= kMinExamined)
		return "the file has " + std::to_string(n) + " bytes; the driver looks at nothing up to " +
		       std::to_string(kMinExamined) + " and would wait for ever";
	if (!r.header)
		return "no image header (magic words at a multiple of 4 up to offset 1024)";
	const std::size_t h = *r.header;
	if (n - h < kHeaderSize)
		return "the header block at " + std::to_string(h) + " is cut off by the end of the file";
	if (r.length > kBufferSize)
		return "the stated length " + std::to_string(r.length) + " exceeds the driver's buffer of " +
		       std::to_string(kBufferSize) + " bytes";
	if (r.length < h + kHeaderSize)
		return "the stated length " + std::to_string(r.length) + " ends inside the header";
	if (n > r.length)
		return "the file has " + std::to_string(n) + " bytes, more than the stated length " +
		       std::to_string(r.length);
	if (n < r.length)
		return "the file has " + std::to_string(n) + " bytes, fewer than the stated length " +
		       std::to_string(r.length) + ": the driver would wait for the rest";
	// By now the file size equals the stated length, so the CRC really was computed and false
	// means a mismatch.
	if (!r.crc_ok)
		return "CRC-32 mismatch";
	if (!r.material.in_range)
		return "the material number's place (offset " + std::to_string(r.material.offset) + ", 16 bytes) is outside the image";
	if (!r.build.in_range)
		return "the build number's place (offset " + std::to_string(r.build.offset) + ", 24 bytes) is outside the image";
	return {};
}

std::string hex(std::uint32_t v)
{
	char b[16];
	std::snprintf(b, sizeof b, "0x%08X", v);
	return b;
}

std::string text_line(const char *name, const Text &t)
{
	std::string s = std::string(name) + "offset " + std::to_string(t.offset) + ", room " + std::to_string(t.room) +
			(t.in_range ? ", inside the image" : ", OUTSIDE the image");
	if (t.in_range && !t.in_file)
		s += ", beyond the end of the file";
	else if (t.in_range)
		s += ": \"" + t.text + "\"" + (t.terminated ? "" : " (no NUL in its room)");
	return s + "\n";
}

} // namespace

CheckReport check(std::span<const std::uint8_t> img)
{
	CheckReport r;
	r.file_size = img.size();
	r.header = find_header(img);
	if (r.header && img.size() - *r.header >= kHeaderSize) {
		const std::size_t h = *r.header;
		r.magic1 = get_le32(img, h);
		r.magic2 = get_le32(img, h + 4);
		r.length = get_le32(img, h + kOffLength);
		r.crc_stored = get_le32(img, h + kOffCrc);
		r.hw = get_le32(img, h + kOffHwVersion);
		r.sw = get_le32(img, h + kOffSwVersion);
		// Keeps to the range image_crc() needs. Otherwise crc_computed stays 0 and crc_ok false,
		// and both formats repeat this condition to avoid showing that 0 as a result.
		if (r.length >= h + kHeaderSize && r.length <= img.size()) {
			r.crc_computed = image_crc(img, h, r.length);
			r.crc_ok = r.crc_computed == r.crc_stored;
		}
		r.material = read_text(img, r.length, static_cast<std::int32_t>(get_le32(img, h + kOffMaterial)), kMaterialRoom);
		r.build = read_text(img, r.length, static_cast<std::int32_t>(get_le32(img, h + kOffBuild)), kBuildRoom);
	}
	r.reason = refusal(r);
	r.accepted = r.reason.empty();
	return r;
}

std::string format(const CheckReport &r)
{
	std::string s = "file size:        " + std::to_string(r.file_size) + " bytes\n";
	// A header cut off by the end of the file prints as none too; the verdict line tells the two
	// cases apart.
	if (!r.header || r.file_size - *r.header < kHeaderSize) {
		s += "header:           none\n";
	} else {
		s += "header offset:    " + std::to_string(*r.header) + "\n";
		s += "magic:            " + hex(r.magic1) + " " + hex(r.magic2) + "\n";
		s += "length:           " + std::to_string(r.length) + "\n";
		s += "crc32:            " + hex(r.crc_stored) + " stored, ";
		s += r.length >= *r.header + kHeaderSize && r.length <= r.file_size
			     ? hex(r.crc_computed) + " computed: " + (r.crc_ok ? "ok" : "MISMATCH") + "\n"
			     : std::string("not computable over the stated length\n");
		s += "versions:         ";
		// Both words must be erased to count as none; a single erased one prints as 4294967295.
		s += r.hw == kErased && r.sw == kErased ? std::string("none (both words erased)")
							 : std::to_string(r.hw) + " " + std::to_string(r.sw);
		s += "\n";
		s += text_line("material number:  ", r.material);
		s += text_line("build number:     ", r.build);
	}
	s += r.accepted ? "verdict:          the driver will accept this image\n"
			: "verdict:          the driver will refuse this image: " + r.reason + "\n";
	return s;
}

namespace {

std::string json_string(std::string_view s)
{
	std::string o = "\"";
	for (const unsigned char c : s) {
		if (c == '"' || c == '\\') {
			o += '\\';
			o += static_cast<char>(c);
		} else if (c < 0x20 || c >= 0x7F) {
			char b[8];
			std::snprintf(b, sizeof b, "\\u%04x", c);
			o += b;
		} else {
			o += static_cast<char>(c);
		}
	}
	return o + "\"";
}

// A text whose room is not in the file is null, which sets it apart from one that is present but
// empty.
std::string json_text(const Text &t)
{
	return "{\"offset\": " + std::to_string(t.offset) + ", \"room\": " + std::to_string(t.room) +
	       ", \"inside_image\": " + (t.in_range ? "true" : "false") +
	       ", \"in_file\": " + (t.in_file ? "true" : "false") + ", \"text\": " +
	       (t.in_file ? json_string(t.text) : "null") + ", \"terminated\": " + (t.terminated ? "true" : "false") +
	       "}";
}

} // namespace

std::string format_json(const CheckReport &r)
{
	std::string s = "{\"file_size\": " + std::to_string(r.file_size);
	if (!r.header || r.file_size - *r.header < kHeaderSize) {
		s += ", \"header\": null";
	} else {
		// Must match the condition in format(), so that both outputs agree on when a CRC exists.
		const bool computable = r.length >= *r.header + kHeaderSize && r.length <= r.file_size;
		s += ", \"header\": {\"offset\": " + std::to_string(*r.header) + ", \"magic\": [" +
		     std::to_string(r.magic1) + ", " + std::to_string(r.magic2) + "], \"length\": " +
		     std::to_string(r.length) + ", \"crc_stored\": " + std::to_string(r.crc_stored) +
		     ", \"crc_computed\": " + (computable ? std::to_string(r.crc_computed) : "null") +
		     ", \"crc_ok\": " + (r.crc_ok ? "true" : "false") + ", \"versions\": " +
		     (r.hw == kErased && r.sw == kErased ? std::string("null")
							 : "[" + std::to_string(r.hw) + ", " + std::to_string(r.sw) + "]") +
		     ", \"material_nr\": " + json_text(r.material) + ", \"build_nr\": " + json_text(r.build) + "}";
	}
	s += ", \"accepted\": ";
	s += r.accepted ? "true" : "false";
	s += ", \"reason\": " + (r.accepted ? std::string("null") : json_string(r.reason)) + "}\n";
	return s;
}

} // namespace fwimg
