// Firmware images through firmware/image and their upload through the simulated
// boot loader, in virtual time: intake edge cases, the block sequence with its
// waits, ticks and progress lines, a failure at every exit with the state it
// leaves, notification order, and the flash read back against the image.
#include <fcntl.h>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <atomic>
#include <thread>
#include "fixture.hpp"
#include "../support/fw_image.hpp"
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
	// The tick at which the last upload ended.
	static std::uint64_t upload_end()
	{
		auto recs = vk::log::records();
		for (auto it = recs.rbegin(); it != recs.rend(); ++it)
			if (it->text.starts_with("_FwUploadWorkProc: jiffies: "))
				return it->time_ns / kNsPerTick;
		return 0;
	}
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
				const int fd = vk::fs::open(p, kImagePath, O_WRONLY);
				ASSERT_TRUE(fd >= 0);
				long r = vk::fs::pwrite(p, fd, img.data() + off, n, static_cast<std::int64_t>(off));
				vk::fs::close(p, fd);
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


// ---------------------------------------------------------------- upload

std::vector<std::uint8_t> upload_commands(const std::vector<HostFrame> &fr)
{
	std::vector<std::uint8_t> out;
	for (const auto &f : fr)
		out.push_back(f.cmd);
	return out;
}

// The frames from the boot loader start (0x53) on.
std::vector<HostFrame> from_boot_start(std::vector<HostFrame> fr)
{
	auto it = std::find_if(fr.begin(), fr.end(), [](const HostFrame &f) { return f.cmd == 0x53; });
	return {it, fr.end()};
}

// 1029 bytes: 13 blocks of 76 and one of 41 after a wait of 40 ticks (14 x 76 =
// 1064 bytes, two started KiB). Each boot loader step costs its ACK (one zero
// byte, then ACK: 2 ticks) and a pause of 5; a status query adds the reply (2
// ticks); a block and its status query take 6 ticks with no pause between blocks.
TEST_F(Firmware, Upload1029BytesIn14Blocks)
{
	start_polled();
	auto img = make_fw_image({.length = 1029});
	clear_wire();
	const auto mark = log_mark();
	ASSERT_TRUE(written_whole(img));
	run_upload();
	auto fr = from_boot_start(frames());
	std::vector<std::uint8_t> want = {0x53, 0x23, 0x20, 0x23, 0x21, 0x23};
	for (int i = 0; i < 14; ++i) {
		want.push_back(0x24);
		want.push_back(0x23);
	}
	want.push_back(0x25);
	want.push_back(0x23);
	ASSERT_EQ(upload_commands(fr), want);
	EXPECT_EQ(fr[4].data, (Bytes{0, 0, 0, 0, 0, 0, 0x04, 0x05}));
	Bytes sent;
	for (std::size_t i = 6; i < 6 + 28; i += 2) {
		EXPECT_EQ(fr[i].data.size(), i < 6 + 26 ? 76u : 41u);
		sent.insert(sent.end(), fr[i].data.begin(), fr[i].data.end());
	}
	EXPECT_EQ(sent, img);
	// The wait runs from the download's ACK to the next status query.
	const auto msgs = wire();
	EXPECT_EQ(fr[5].tick - msgs[fr[5].msg - 1].tick(), 40u);
	const std::uint64_t t0 = fr[0].tick;
	std::vector<std::uint64_t> ticks;
	for (std::size_t i = 0; i < 8; ++i)
		ticks.push_back(fr[i].tick - t0);
	EXPECT_EQ(ticks, (std::vector<std::uint64_t>{0, 7, 16, 23, 32, 114, 123, 125}));
	EXPECT_EQ(upload_lines(log_since(mark)),
		  (std::vector<std::string>{
			  "_FwUploadWorkProc: Started bootloader!\n", "_FwUploadWorkProc: Bootloader Status: 0x40\n",
			  "_FwUploadWorkProc: Bootloader Ping success!\n", "_FwUploadWorkProc: Bootloader Status: 0x40\n",
			  "_FwUploadWorkProc: Start Download of 1029 Bytes (14 Blocks) at Address 0x00000000\n",
			  "_FwUploadWorkProc: Bootloader Status: 0x40\n", "_FwUploadWorkProc: Sending data ...\n",
			  "_FwUploadWorkProc: 14 Blocks sent.\n", "_FwUploadWorkProc: Started firmware!\n",
			  "_FwUploadWorkProc: FW Status: 0x00\n", "_FwUploadWorkProc: jiffies: 223\n"}));
	EXPECT_EQ(flash(img.size()), img);
	EXPECT_EQ(mode(), vsim::ControllerMode::Application);
	EXPECT_FALSE(busy());
}

// The whole buffer: 3450 blocks after a wait of 5140 ticks, progress after the
// blocks with index 64, 128, ... 3392, the flash equal to the image, and the
// image's versions once the next poll has read them.
TEST_F(Firmware, Upload262144BytesIn3450Blocks)
{
	start_polled();
	auto img = make_fw_image({.length = 0x40000, .hw = 7, .sw = 512});
	clear_wire();
	const auto mark = log_mark();
	ASSERT_TRUE(written_whole(img));
	run_upload();
	auto fr = from_boot_start(frames());
	ASSERT_EQ(std::count_if(fr.begin(), fr.end(), [](const HostFrame &f) { return f.cmd == 0x24; }), 3450);
	EXPECT_EQ(fr[5].tick - wire()[fr[5].msg - 1].tick(), 5140u);
	std::vector<std::string> progress;
	for (const auto &l : upload_lines(log_since(mark)))
		if (l.ends_with(" Blocks sent.\n"))
			progress.push_back(l);
	std::vector<std::string> want;
	for (int i = 64; i <= 3392; i += 64)
		want.push_back("_FwUploadWorkProc: " + std::to_string(i) + " Blocks sent.\n");
	want.push_back("_FwUploadWorkProc: 3450 Blocks sent.\n");
	EXPECT_EQ(progress, want);
	// Download frame at 32 as for 1029 bytes; its ACK after one zero byte and 20 per
	// page erased (256 pages: 5121 polls, one a tick): 32 + 5122 = 5154; the wait: 10294;
	// status and pause: 10303; 3450 blocks of 6 ticks: 31003; pause, reset, pause,
	// status query: 31019.
	const auto lines = upload_lines(log_since(mark));
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines.back(), "_FwUploadWorkProc: jiffies: 31019\n");
	EXPECT_EQ(flash(img.size()), img);
	EXPECT_EQ(read_text(kVersionPath), "-1 -1");
	run(kPeriod + 200);
	EXPECT_EQ(read_text(kVersionPath), "7 512");
}

// The last line counts the ticks in the tick counter's width, also across its wrap
// (5 minutes after boot).
TEST_F(Firmware, ElapsedTicksAreRightAcrossTheWrap)
{
	start_polled();
	run(300000 - 1200 - tick());
	ASSERT_TRUE(written_whole(make_fw_image({.length = 30000}))); // about 3600 ticks of upload
	const std::uint64_t begin = tick();
	run_upload();
	const std::uint64_t elapsed = upload_end() - begin;
	std::uint64_t started = 0;
	for (const auto &r : vk::log::records())
		if (r.text == "_FwUploadWorkProc: Started bootloader!\n")
			started = r.time_ns / kNsPerTick;
	ASSERT_LT(started, 300000u);
	ASSERT_GT(upload_end(), 300000u) << "the upload crossed the wrap";
	std::uint64_t logged = 0;
	for (const auto &l : upload_lines(log_since(0)))
		if (l.starts_with("_FwUploadWorkProc: jiffies: "))
			logged = std::stoull(l.substr(std::strlen("_FwUploadWorkProc: jiffies: ")));
	EXPECT_LE(logged, elapsed);
	EXPECT_GE(logged + kPeriod + kSlack, elapsed) << "at most the wait for the expiry before it";
}

// Where the upload can fail, and the state each exit leaves: busy flag always
// cleared, polling stopped, the versions cleared once the boot loader was
// started, the controller in the mode the failure left it in.
struct ExitCase {
	const char *name;
	const char *fault;     // armed when the image has been accepted ...
	const char *after_log; // ... or once this upload line has appeared
	std::vector<std::string> lines; // what the upload logs right before its failure line
	const char *version;
	vsim::ControllerMode mode;
};

class UploadExit : public Firmware, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(UploadExit, LeavesAKnownState)
{
	const auto &c = GetParam();
	start_polled();
	auto img = make_fw_image({.length = 10000});
	const auto mark = log_mark();
	ASSERT_TRUE(written_whole(img));
	if (!c.after_log)
		fault(c.fault);
	else {
		run_until_log(std::string("_FwUploadWorkProc: ") + c.after_log);
		fault(c.fault);
	}
	run_upload();
	auto lines = upload_lines(log_since(mark));
	auto failed = std::find(lines.begin(), lines.end(),
				"_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!\n");
	ASSERT_NE(failed, lines.end());
	ASSERT_GE(failed - lines.begin(), static_cast<long>(c.lines.size()));
	EXPECT_EQ(std::vector<std::string>(failed - static_cast<long>(c.lines.size()), failed), c.lines);
	EXPECT_TRUE(failed + 1 != lines.end() && (failed + 1)->starts_with("_FwUploadWorkProc: jiffies: "));
	EXPECT_EQ(mode(), c.mode);
	board_->control_write("fault", "clear");
	EXPECT_FALSE(busy());
	EXPECT_EQ(read_text(kVersionPath), c.version);
	// No poll any more; the timer keeps running for new images and backlight changes.
	clear_wire();
	run(4 * kPeriod);
	EXPECT_TRUE(wire().empty());
	// Whatever the failure left on the link, the next image goes in.
	auto again = make_fw_image({.length = 3000, .hw = 4, .sw = 334});
	ASSERT_TRUE(written_whole(again));
	run_upload();
	EXPECT_EQ(log_count("_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!\n"), 1u);
	EXPECT_EQ(flash(again.size()), again);
	run(kPeriod + 200);
	EXPECT_EQ(read_text(kVersionPath), "4 334");
}

const char *const kOld = "2 280";
const char *const kCleared = "-1 -1";
using M = vsim::ControllerMode;
std::string L(const char *text)
{
	return std::string("_FwUploadWorkProc: ") + text + "\n";
}

INSTANTIATE_TEST_SUITE_P(
	Exits, UploadExit,
	::testing::Values(
		ExitCase{"open_fails", "nodev", nullptr, {L("kf_open_locked failed")}, kOld, M::Application},
		ExitCase{"spi_setup_fails", "ioctl wr_mode EIO", nullptr, {}, kOld, M::Application},
		ExitCase{"boot_loader_start_nak", "nak 0x53", nullptr, {L("TivaCmdStartBootloader failed!")}, kOld,
			 M::Application},
		ExitCase{"first_status_silence", "silence", "Started bootloader!",
			 {L("Started bootloader!"), L("TivaCmdGetBootloaderStatus failed!")}, kCleared, M::BootLoader},
		ExitCase{"first_status_bad_checksum", "badsum 0x23", "Started bootloader!",
			 {L("Started bootloader!"), L("TivaCmdGetBootloaderStatus failed!")}, kCleared, M::BootLoader},
		ExitCase{"ping_nak", "nak 0x20", nullptr, {L("TivaCmdPing failed!")}, kCleared, M::BootLoader},
		ExitCase{"second_status_fails", "noreply", "Bootloader Ping success!",
			 {L("Bootloader Ping success!"), L("TivaCmdGetBootloaderStatus failed!")}, kCleared, M::BootLoader},
		ExitCase{"download_nak", "nak 0x21", nullptr, {L("TivaCmdStartDownload failed: -70!")}, kCleared,
			 M::BootLoader},
		ExitCase{"download_status", "blstatus 0x43 download", nullptr,
			 {L("TivaCmdGetBootloaderStatus returned 0x43!")}, kCleared, M::BootLoader},
		ExitCase{"first_block_nak", "nak 0x24", nullptr, {L("TivaCmdSendDataBlock failed!"), L("0 Blocks sent.")},
			 kCleared, M::BootLoader},
		ExitCase{"status_after_block_index_100", "blstatus 0x44 block 101", nullptr,
			 {L("64 Blocks sent."), L("TivaCmdGetBootloaderStatus returned 0x44!"), L("100 Blocks sent.")},
			 kCleared, M::BootLoader},
		ExitCase{"flash_fails_at_block_5", "flashfail 5", nullptr,
			 {L("TivaCmdGetBootloaderStatus returned 0x44!"), L("4 Blocks sent.")}, kCleared, M::BootLoader},
		ExitCase{"silence_in_the_blocks", "silence", "64 Blocks sent.",
			 {L("64 Blocks sent."), L("TivaCmdGetBootloaderStatus failed!"), L("64 Blocks sent.")}, kCleared,
			 M::BootLoader},
		ExitCase{"reset_nak", "nak 0x25", nullptr, {L("132 Blocks sent."), L("TivaCmdReset failed!")}, kCleared,
			 M::BootLoader},
		ExitCase{"firmware_status_fails", "noreply", "Started firmware!",
			 {L("Started firmware!"), L("TivaCmdGetStatus failed!")}, kCleared, M::Application}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(Firmware, AFailedUploadStopsPollingUntilALaterOneSucceeds)
{
	start_polled();
	fault("nak 0x21");
	ASSERT_TRUE(written_whole(make_fw_image({.length = 3000})));
	run_upload();
	board_->control_write("fault", "clear");
	clear_wire();
	run(5 * kPeriod);
	EXPECT_TRUE(wire().empty());
	// Backlight changes are still served while polling is stopped.
	EXPECT_EQ(write_text("/vumo/tiva/backlight/dutycycle", "40"), 2);
	run(kPeriod + 100);
	ASSERT_EQ(upload_commands(frames()), (std::vector<std::uint8_t>{0x5B}));

	auto img = make_fw_image({.length = 3000, .hw = 4, .sw = 333});
	ASSERT_TRUE(written_whole(img));
	run_upload();
	const std::uint64_t end = upload_end();
	clear_wire();
	auto b = run_bursts(1, 3 * kPeriod);
	ASSERT_EQ(b.size(), 1u);
	EXPECT_EQ(b[0].frames.front().cmd, 0x20);
	// The first poll follows one period after the upload's end.
	EXPECT_TRUE(periods_after(b[0].begin_tick, end, 1));
	EXPECT_EQ(read_text(kVersionPath), "4 333");
	EXPECT_EQ(flash(img.size()), img);
}

// firmware/version is notified when the boot loader starts (it then shows -1 -1)
// and again by the first poll after the upload (the new versions).
TEST_F(Firmware, VersionIsNotifiedAtBootLoaderStartAndByTheNextPoll)
{
	start_polled();
	NotifyLog n(user_, {kVersionPath});
	n.take();
	ASSERT_TRUE(written_whole(make_fw_image({.length = 3000, .hw = 5, .sw = 300})));
	run_until_log("_FwUploadWorkProc: Started bootloader!\n");
	EXPECT_EQ(n.take(), std::vector<std::string>{"version"});
	EXPECT_EQ(read_text(kVersionPath), "-1 -1");
	run_upload();
	EXPECT_TRUE(n.take().empty());
	run(kPeriod + 200);
	EXPECT_EQ(n.take(), std::vector<std::string>{"version"});
	EXPECT_EQ(read_text(kVersionPath), "5 300");
}

// An accepted image is queued at the next expiry, ahead of a pending backlight
// change, which follows one period after the upload.
TEST_F(Firmware, UploadGoesAheadOfABacklightChange)
{
	start_polled();
	EXPECT_EQ(write_text("/vumo/tiva/backlight/period", "20000"), 5);
	clear_wire();
	const std::uint64_t t = tick();
	ASSERT_TRUE(written_whole(make_fw_image({.length = 2000})));
	run_upload();
	auto fr = frames();
	ASSERT_FALSE(fr.empty());
	EXPECT_EQ(fr.front().cmd, 0x53);
	EXPECT_LE(fr.front().tick, t + kPeriod);
	const std::uint64_t end = upload_end();
	clear_wire();
	run(kPeriod + 100);
	fr = frames();
	ASSERT_FALSE(fr.empty());
	EXPECT_EQ(fr.front().cmd, 0x5B);
	EXPECT_TRUE(periods_after(fr.front().tick, end, 1));
}

} // namespace
} // namespace vumotest
