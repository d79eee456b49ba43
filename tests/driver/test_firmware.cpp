// Firmware images through firmware/image and their upload through the simulated
// boot loader, in virtual time: intake edge cases, the block sequence with its
// waits, ticks and progress lines, a failure at every exit with the state it
// leaves, notification order, and the flash read back against the image.
#include <fcntl.h>
#include <cerrno>
#include <algorithm>
#include <atomic>
#include <thread>
#include "fixture.hpp"
#include "fw_image.hpp"
#include "vk/faults.hpp"

namespace vumotest {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr const char *kImagePath = "/vumo/tiva/firmware/image";
constexpr const char *kVersionPath = "/vumo/tiva/firmware/version";

class Firmware : public Driver {
protected:
	// Writes bytes [from, to) of img (0xEE beyond its end) in pieces of at most
	// piece bytes at increasing offsets; the result of each write.
	std::vector<long> write_image(const Bytes &img, std::size_t piece = 4096, std::size_t from = 0,
				      std::size_t to = SIZE_MAX)
	{
		to = std::min(to, img.size());
		std::vector<long> out;
		for (std::size_t off = from; off < to; off += piece) {
			const std::size_t n = std::min(piece, to - off);
			out.push_back(write_at(kImagePath, static_cast<std::int64_t>(off), img.data() + off, n));
		}
		return out;
	}
	// Whether the image's last piece was taken (the writes all returned their counts).
	bool written_whole(const Bytes &img, std::size_t piece = 4096)
	{
		auto r = write_image(img, piece);
		for (std::size_t i = 0; i < r.size(); ++i)
			if (r[i] != static_cast<long>(std::min(piece, img.size() - i * piece)))
				return false;
		return true;
	}
	// An image write that is refused only while the busy flag is set (it changes
	// nothing an image in progress depends on at offset 1 of a new image).
	bool busy() { return write_at(kImagePath, 1, "\x02", 1) == -EBUSY; }
	void run_until_log(std::string_view line, std::uint64_t limit = 200000)
	{
		const std::size_t before = log_count(line);
		const std::uint64_t end = tick() + limit;
		while (log_count(line) == before && tick() < end)
			run(1);
		ASSERT_GT(log_count(line), before) << "no \"" << line << "\" within " << limit << " ticks";
	}
	// Runs until the upload work has ended (its last line).
	void run_upload() { run_until_log("_FwUploadWorkProc: jiffies: "); }
	vsim::ControllerMode mode()
	{
		vsim::ControllerMode m{};
		with_board([&](vsim::Board &b) { m = b.controller().mode(); });
		return m;
	}
	Bytes flash(std::size_t n)
	{
		auto s = board_->control_read("flash");
		return Bytes(s.begin(), s.begin() + static_cast<long>(std::min(n, s.size())));
	}
	void fault(std::string_view spec) { ASSERT_EQ(board_->control_write("fault", spec), 0) << spec; }
	static std::vector<std::string> upload_lines(const std::vector<std::string> &lines)
	{
		std::vector<std::string> out;
		for (const auto &l : lines)
			if (l.starts_with("_FwUploadWorkProc"))
				out.push_back(l);
		return out;
	}
	// After the first poll, so the controller's identity and version are known.
	void start_polled()
	{
		start();
		run(100);
		ASSERT_EQ(read_text(kVersionPath), "2 280");
	}
};

// ---------------------------------------------------------------- intake

TEST_F(Firmware, ImageInPiecesMakesTheModuleBusyUntilItsUploadEnds)
{
	start_polled();
	auto img = make_fw_image({.length = 10000});
	auto r = write_image(img);
	EXPECT_EQ(r, (std::vector<long>{4096, 4096, 1808}));
	EXPECT_EQ(log_count("KfwOnDataDropped: Image ready for upload!\n"), 1u);
	EXPECT_TRUE(busy());
	EXPECT_EQ(read_at("/vumo/tiva/mem/mem", 0x20000000, 4, nullptr), -EBUSY);
	run_upload();
	EXPECT_FALSE(busy());
	EXPECT_EQ(flash(img.size()), img);
}

// One image per row, written as a list of pieces with their expected results.
// Bytes [offset, offset + count) of the image (0xEE past its end), written in
// pages; every page but the last returns its count, the last returns result.
struct Piece {
	std::size_t offset, count;
	long result;
};

struct IntakeCase {
	const char *name;
	FwImageSpec spec;
	std::vector<Piece> pieces;
	bool accepted;
};

class Intake : public Firmware, public ::testing::WithParamInterface<IntakeCase> {};

TEST_P(Intake, EveryWriteGetsItsResult)
{
	const auto &c = GetParam();
	start_polled();
	auto img = make_fw_image(c.spec);
	for (const auto &p : c.pieces) {
		SCOPED_TRACE(p.offset);
		Bytes piece(p.count, 0xEE);
		for (std::size_t i = 0; i < p.count && p.offset + i < img.size(); ++i)
			piece[i] = img[p.offset + i];
		for (std::size_t k = 0; k < p.count; k += 4096) {
			const std::size_t n = std::min<std::size_t>(4096, p.count - k);
			const long want = k + n == p.count ? p.result : static_cast<long>(n);
			EXPECT_EQ(write_at(kImagePath, static_cast<std::int64_t>(p.offset + k), piece.data() + k, n), want);
		}
	}
	EXPECT_EQ(busy(), c.accepted);
	if (!c.accepted) {
		// Whatever the refusal, the intake takes a good image next.
		auto good = make_fw_image({.length = 5000});
		EXPECT_TRUE(written_whole(good));
		EXPECT_TRUE(busy());
	}
}

INSTANTIATE_TEST_SUITE_P(
	Writes, Intake,
	::testing::Values(
		IntakeCase{"whole_buffer", {.length = 0x40000}, {{0, 0x3FF00, 0xF00}, {0x3FF00, 0x100, 0x100}}, true},
		IntakeCase{"cut_at_buffer_end", {.length = 0x40000}, {{0, 0x3FF00, 0xF00}, {0x3FF00, 0x200, 0x100}}, true},
		IntakeCase{"at_buffer_end", {.length = 5000}, {{0x40000, 16, -ENOMEM}}, false},
		IntakeCase{"longer_than_stated", {.length = 5000, .stated_length = 4999}, {{0, 4096, 4096}, {4096, 904, -EILSEQ}}, false},
		// Never completable: refused at once instead of after the buffer has filled.
		IntakeCase{"stated_above_buffer", {.length = 5000, .stated_length = 0x40001}, {{0, 1029, -EILSEQ}}, false},
		// A complete image that could never be uploaded is refused, not left waiting.
		IntakeCase{"text_places_out_of_range", {.length = 5000, .material_offset = 0}, {{0, 4096, 4096}, {4096, 904, -EINVAL}}, false},
		// The write at offset 0 starts afresh: an earlier piece at 0x1000 is lost.
		IntakeCase{"out_of_order_loses_first", {.length = 5000}, {{4096, 904, -EPERM}, {0, 4096, 4096}}, false}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(Firmware, WrongCrcFailsTheLastWriteAndTheCorrectedImageIsTaken)
{
	start_polled();
	auto img = make_fw_image({.length = 5000});
	auto bad = img;
	bad[3000] ^= 1;
	EXPECT_EQ(write_image(bad), (std::vector<long>{4096, -EPERM}));
	EXPECT_EQ(log_count("KfwOnDataDropped: Invalid CRC32: "), 1u);
	EXPECT_FALSE(busy());
	EXPECT_TRUE(written_whole(img));
	EXPECT_TRUE(busy());
}

TEST_F(Firmware, ZeroBytesAndAnyWriteWhileBusy)
{
	start_polled();
	EXPECT_EQ(write_at(kImagePath, 0, "", 0), 0);
	auto img = make_fw_image({.length = 5000});
	ASSERT_TRUE(written_whole(img));
	EXPECT_EQ(write_at(kImagePath, 0, img.data(), 4096), -EBUSY);
	EXPECT_EQ(write_at(kImagePath, 0x40000, img.data(), 16), -EBUSY);
}

TEST_F(Firmware, WithoutTheBufferThereIsNoImageFile)
{
	boot();
	vk::faults::fail_nth("__get_free_pages", 1, -ENOMEM);
	ASSERT_EQ(load(), 0);
	EXPECT_FALSE(exists(kImagePath));
	EXPECT_TRUE(exists(kVersionPath));
}

// Two writers at once, each its own image, again and again until the module is
// busy: whatever gets accepted is one writer's image exactly, it is queued, and
// the flash ends up equal to it.
TEST_F(Firmware, ConcurrentWritersCannotCorruptAnAcceptedImage)
{
	start_polled();
	const Bytes a = make_fw_image({.length = 30000, .sw = 401});
	const Bytes b = make_fw_image({.length = 30000, .header_offset = 8, .sw = 402});
	std::atomic<int> accepted{0};
	auto writer = [&](const Bytes &img, std::size_t piece, int id) {
		vk::Process p("writer" + std::to_string(id), 4000 + id);
		for (int attempt = 0; attempt < 50; ++attempt) {
			for (std::size_t off = 0; off < img.size(); off += piece) {
				const std::size_t n = std::min(piece, img.size() - off);
				auto fd = vk::fs::open(p, kImagePath, O_WRONLY);
				ASSERT_TRUE(fd.ok());
				long r = vk::fs::pwrite(p, *fd, img.data() + off, n, static_cast<std::int64_t>(off));
				vk::fs::close(p, *fd);
				if (r == -EBUSY)
					return;
				if (off + n == img.size() && r == static_cast<long>(n))
					++accepted;
			}
		}
	};
	{
		vk::UserThreadRunner ta([&] { writer(a, 4096, 1); });
		vk::UserThreadRunner tb([&] { writer(b, 1000, 2); });
		ta.join();
		tb.join();
	}
	ASSERT_GE(log_count("KfwOnDataDropped: Image ready for upload!\n"), 1u);
	run_upload();
	EXPECT_EQ(log_count("_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!\n"), 0u);
	const Bytes f = flash(a.size());
	EXPECT_TRUE(f == a || f == b);
	run(kPeriod + 500);
	EXPECT_EQ(read_text(kVersionPath), f == a ? "3 401" : "3 402");
}

} // namespace
} // namespace vumotest
