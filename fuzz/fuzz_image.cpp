// Arbitrary firmware images against the driver's validator (driver/kfirmware.cpp,
// built as in the module), written in pieces as the intake hands them over. The
// validator must never read past what it was given, and its verdict on the
// bytes it had seen at its verdict must be vumofwimg check's (with the header whole
// at the first call the validator examines): accepted by both or by neither.
//
// Input: byte 0 the header's place (x 4), byte 1 flags (bit 0: fix the CRC over
// the stated length, bit 1: the stated length is the file's, bit 2: the header 4
// bytes further, so 1024 is reached), byte 2 the piece size (x 64, plus 1), then
// the image itself.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "driver_calls.hpp"
#include "driver_records.hpp"
#include "linux/printk.h"
#include "fwimg.hpp"

// What the validator calls of the kernel and the attribute layer.
extern "C" int printk(const char *, ...)
{
	return 0;
}
void ksync_lock(void) {}
void ksync_unlock(void) {}
static int g_locks;
void SfAttLockFirmware(int lock)
{
	g_locks += lock ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 3)
		return 0;
	const std::size_t h = 4u * data[0] + (data[1] & 4 ? 4u : 0u);
	const std::uint8_t flags = data[1];
	const std::size_t piece = 64u * data[2] + 1;
	std::vector<std::uint8_t> img(data + 3, data + size);
	if (img.size() > fwimg::kBufferSize)
		img.resize(fwimg::kBufferSize);
	if (img.size() >= h + fwimg::kHeaderSize) {
		fwimg::put_le32(img, h, fwimg::kMagic1);
		fwimg::put_le32(img, h + 4, fwimg::kMagic2);
		if (flags & 2)
			fwimg::put_le32(img, h + fwimg::kOffLength, static_cast<std::uint32_t>(img.size()));
		const std::uint32_t len = fwimg::get_le32(img, h + fwimg::kOffLength);
		if ((flags & 1) && len >= h + fwimg::kHeaderSize && len <= img.size())
			fwimg::put_le32(img, h + fwimg::kOffCrc, fwimg::image_crc(img, h, len));
	}

	_KFW_DROP_CTX ctx{nullptr};
	int r = 0;
	g_locks = 0;
	std::vector<std::uint8_t> seen;
	for (std::size_t n = std::min(piece, img.size()); r == 0 && n > 0; n = std::min(n + piece, img.size())) {
		// Exactly the bytes received so far, so that a read past them is an
		// overflow; the header found earlier moves along with the copy.
		const std::uint8_t *before = seen.data();
		std::vector<std::uint8_t> now(img.begin(), img.begin() + static_cast<long>(n));
		if (ctx.pHeader)
			ctx.pHeader = reinterpret_cast<const _KFW_IMG_HEADER *>(
				now.data() + (reinterpret_cast<const std::uint8_t *>(ctx.pHeader) - before));
		seen = std::move(now);
		r = KfwOnDataDropped(seen.data(), seen.size(), &ctx);
		if (n == img.size())
			break;
	}
	// vumofwimg check judges a file as written in pieces of at least 4096 bytes. In
	// smaller pieces the driver judges what it has seen when it gives its verdict (an
	// image may end there, before the rest of the file), and it looks for the header
	// at the first call with more than kMinExamined bytes: the header must be whole by
	// then.
	const fwimg::CheckReport report = fwimg::check(seen);
	std::size_t first = 0;
	for (std::size_t n = std::min(piece, img.size()); n > 0; n = std::min(n + piece, img.size())) {
		if (n > fwimg::kMinExamined) {
			first = n;
			break;
		}
		if (n == img.size())
			break;
	}
	const bool expected = report.accepted && *report.header + fwimg::kHeaderSize <= first;
	_TIVA_UPLOAD_INFO ui{};
	const int taken = KfwQueryUploadInfo(&ui);
	if ((r == 1) != expected || taken != (r == 1) || g_locks != (r == 1 ? 1 : 0))
		std::abort();
	if (taken && ui.nCbImg != seen.size())
		std::abort();
	return 0;
}
