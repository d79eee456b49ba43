// Arbitrary writes to every attribute that takes them (text stores and binary
// writes, any bytes, lengths and offsets), through the emulated kernel's file
// interface, into the loaded module in front of the simulated board, and whole
// firmware images (header, length and CRC made right from the input) written in
// pieces of the input's sizes. One kernel and one load serve every input, as a
// running board would. After each write: the result is an errno or at most what
// was written (and at most a page), the kernel reported nothing (no splat), and
// the busy flag is free again unless an image was accepted; an accepted image is
// uploaded, and the flash then holds byte for byte what was written.
#include <fcntl.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "fw_image.hpp"
#include "vk/fs.hpp"
#include "vk/kernel.hpp"
#include "vk/log.hpp"
#include "vk/module.hpp"
#include "vk/splat.hpp"
#include <vsim/board.hpp>
#include <vsim/spidev.hpp>

#ifndef VUMOSPI_MODULE
#error "VUMOSPI_MODULE names the module under test"
#endif

namespace {

constexpr const char *kWritable[] = {
	"/vumo/tiva/backlight/dutycycle", "/vumo/tiva/backlight/period", "/vumo/tiva/mem/mem",
	"/vumo/tiva/rtc/uxts64bin",	  "/vumo/tiva/rtc/ctrl",	 "/vumo/tiva/firmware/image",
};
constexpr const char *kImage = "/vumo/tiva/firmware/image";
constexpr const char *kReady = "KfwOnDataDropped: Image ready for upload!";
constexpr const char *kUploadEnd = "_FwUploadWorkProc: jiffies: ";
constexpr const char *kUploadFailed = "_FwUploadWorkProc: Firmware-Upload failed!";
constexpr long kPage = 4096;

struct Rig {
	vk::Kernel kernel;
	vsim::Board board{vsim::BoardConfig::defaults(), vsim::kernel_clock()};
	vsim::Spidev spidev{std::string(vsim::kSpidevPath), board.slave(), board.lock(), board.faults()};
	vk::Process loader{"insmod", 1000};
	vk::Process user{"fuzz", 2000};
	std::unique_ptr<vk::Module> module;

	Rig()
	{
		auto m = vk::Module::insmod(VUMOSPI_MODULE, loader);
		if (!m) {
			std::fprintf(stderr, "insmod failed: %d\n", m.error());
			std::abort();
		}
		module = std::move(m.value());
	}
	~Rig()
	{
		module->rmmod(loader);
		check_splats("unload");
	}

	static void check_splats(const char *when)
	{
		auto s = vk::take_splats();
		if (s.empty())
			return;
		std::fprintf(stderr, "splat after %s:\n%s\n", when, s.front().text.c_str());
		std::abort();
	}
};

Rig &rig()
{
	static Rig r;
	return r;
}

struct Input {
	const std::uint8_t *p;
	std::size_t n;
	std::uint8_t byte() { return n ? (--n, *p++) : 0; }
};

// A store or write of the wrong kind leaves the busy flag claimed: a later
// refused store of the RTC command file then says -EBUSY instead of -EINVAL.
bool busy_flag_free(Rig &r)
{
	const int fd = vk::fs::open(r.user, "/vumo/tiva/rtc/ctrl", O_WRONLY);
	if (fd < 0)
		std::abort();
	long n = vk::fs::write(r.user, fd, "x", 1);
	vk::fs::close(r.user, fd);
	return n == -EINVAL;
}

// A line the module logged itself: the stores also log the text a user wrote,
// which may hold any of these lines.
bool logged(std::string_view line_start)
{
	for (const auto &rec : vk::log::records())
		if (rec.text.starts_with(line_start))
			return true;
	return false;
}

// An accepted image holds the busy flag until its upload has run: let it run,
// then the flag must be free and the flash must hold the image.
void upload_accepted(Rig &r, const std::vector<std::uint8_t> *written)
{
	if (!logged(kReady))
		return;
	if (!vk::run_until([] { return logged(kUploadEnd); }, std::chrono::seconds(600))) {
		std::fprintf(stderr, "an accepted image was never uploaded\n");
		std::abort();
	}
	vk::run_ticks(10);
	if (logged(kUploadFailed)) {
		std::fprintf(stderr, "an accepted image failed to upload on a board without faults\n");
		std::abort();
	}
	if (written) {
		std::string flash = r.board.control_read("flash");
		if (flash.size() < written->size() || std::memcmp(flash.data(), written->data(), written->size()) != 0) {
			std::fprintf(stderr, "the flash differs from the accepted image\n");
			std::abort();
		}
	}
	vk::log::clear();
}

// A whole image from the input, written in pieces of the input's sizes.
void write_image(Rig &r, Input &in)
{
	vumotest::FwImageSpec spec;
	spec.length = 1100 + (std::size_t(in.byte()) << 5); // past the header search
	spec.header_offset = in.byte() & 0x7C;
	spec.sw = in.byte();
	auto img = vumotest::make_fw_image(spec);
	for (std::size_t i = 0; i < img.size() && in.n; i += 17)
		img[i] = in.byte(); // damaged images are refused, or pass with a CRC that still fits
	// The CRC over the real length (a damaged header may state another).
	if (in.byte() & 1)
		vumotest::put_le32(img, spec.header_offset + 12, vumotest::fw_crc(img, spec.header_offset, img.size()));
	std::size_t off = 0;
	while (off < img.size()) {
		std::size_t piece = std::min<std::size_t>(img.size() - off, 1 + in.byte() * 23);
		const int fd = vk::fs::open(r.user, kImage, O_WRONLY);
		if (fd < 0)
			std::abort();
		long n = vk::fs::pwrite(r.user, fd, img.data() + off, piece, static_cast<std::int64_t>(off));
		vk::fs::close(r.user, fd);
		Rig::check_splats(kImage);
		if (n != static_cast<long>(piece))
			break; // refused: a verdict, or busy
		off += piece;
	}
	upload_accepted(r, off == img.size() ? &img : nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	Rig &r = rig();
	Input in{data, size};
	// A handful of writes an input: enough to combine them, bounded in time.
	for (unsigned step = 0; step < 8 && in.n > 0; ++step) {
		std::uint8_t op = in.byte();
		if ((op & 7) == 7) {
			write_image(r, in);
			continue;
		}
		const char *path = kWritable[(op & 7) % std::size(kWritable)];
		// Offsets: small, word-aligned or wide (binary files see them unchanged).
		std::int64_t offset = 0;
		switch ((op >> 3) & 3) {
		case 1:
			offset = in.byte();
			break;
		case 2:
			offset = std::int64_t(in.byte()) << 2 | std::int64_t(0x20000000);
			break;
		case 3:
			for (int i = 0; i < 8; ++i)
				offset = offset << 8 | in.byte();
			break;
		}
		// Lengths: what the input still holds up to 255, or well past a page.
		std::size_t count = (op & 0x40) ? 4096 + in.byte() * 64 : in.byte();
		std::vector<std::uint8_t> bytes(count);
		for (auto &b : bytes)
			b = in.byte();
		const int fd = vk::fs::open(r.user, path, O_WRONLY);
		if (fd < 0)
			std::abort(); // every one of these files takes writes
		long n = (op & 0x80) ? vk::fs::pwrite(r.user, fd, bytes.data(), count, offset)
				     : vk::fs::write(r.user, fd, bytes.data(), count);
		vk::fs::close(r.user, fd);
		if (n > static_cast<long>(count) || n > kPage || n < -4095)
			std::abort();
		Rig::check_splats(path);
		// Pieces of an image may complete one: its upload gives the flag back.
		upload_accepted(r, nullptr);
		if (!busy_flag_free(r)) {
			std::fprintf(stderr, "busy flag left claimed by a write to %s\n", path);
			std::abort();
		}
	}
	// Time passes between inputs: polls and backlight updates run on what was stored.
	vk::run_ticks(1 + (size & 0x3FF));
	Rig::check_splats("running");
	// The log would grow without bound over millions of inputs.
	vk::log::clear();
	return 0;
}
