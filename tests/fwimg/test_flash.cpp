// vumofwimg flash against a tree of plain files and a thread that plays the
// driver: the kernel log followed or not, success, failure, time limit, refusal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "fwimg.hpp"
#include "fwimg_flash.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the driver does once the image is complete: a log line, or a version.
struct Event {
	std::string log;     // appended to kmsg in dmesg form (when it exists)
	std::string version; // or: firmware/version now shows this (5 characters)
};

struct FlashCase {
	const char *name;
	bool kmsg;
	std::vector<std::string> old_log; // in the log before the flash
	std::vector<Event> events;
	int rc;
	std::vector<std::string> out, err; // texts the outputs contain
};

class Flash : public ::testing::TestWithParam<FlashCase> {
protected:
	void SetUp() override
	{
		// A parameterised test's name is "Test/case": one directory, not one inside another
		// that removing root_ would leave behind.
		std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
		std::replace(name.begin(), name.end(), '/', '-');
		root_ = fs::temp_directory_path() / ("fwimg-" + std::to_string(::getpid()) + "-" + name);
		fs::remove_all(root_);
		fs::create_directories(root_ / "vumo/tiva/firmware");
		write(root_ / "vumo/tiva/firmware/image", "");
		write(root_ / "vumo/tiva/firmware/version", "2 280");
	}
	void TearDown() override { fs::remove_all(root_); }
	static void write(const fs::path &p, const std::string &s) { std::ofstream(p, std::ios::binary) << s; }
	fs::path root_;
};

std::string dmesg(const std::string &text)
{
	return "[    1.000000] " + text + "\n";
}

TEST_P(Flash, FollowsTheUpload)
{
	const auto &c = GetParam();
	std::string name = c.name;
	const auto kmsg = root_ / "kernel/debug/vumosim/kmsg";
	if (c.kmsg) {
		fs::create_directories(kmsg.parent_path());
		std::string old;
		for (const auto &l : c.old_log)
			old += dmesg(l);
		write(kmsg, old);
	}
	auto built = fwimg::build(std::vector<std::uint8_t>(9000, 0x3C), {.material_nr = "M", .build_nr = "B"});
	ASSERT_TRUE(built.error.empty());
	const auto &img = built.image;

	std::thread driver([&] {
		const auto image = root_ / "vumo/tiva/firmware/image";
		for (int i = 0; i < 500 && fs::file_size(image) < img.size(); ++i)
			std::this_thread::sleep_for(2ms);
		for (const auto &e : c.events) {
			// A version stands for longer than the tool's 100 ms between looks, as
			// "-1 -1" stands for the whole upload.
			std::this_thread::sleep_for(e.version.empty() ? 20ms : 250ms);
			if (!e.log.empty() && c.kmsg) {
				std::ofstream(kmsg, std::ios::app) << dmesg(e.log);
			} else if (!e.version.empty()) {
				// Rewritten in place: the tool keeps the file open.
				int fd = ::open((root_ / "vumo/tiva/firmware/version").c_str(), O_WRONLY);
				ASSERT_GE(fd, 0);
				ASSERT_EQ(::pwrite(fd, e.version.data(), e.version.size(), 0), static_cast<ssize_t>(e.version.size()));
				::close(fd);
			}
		}
	});
	std::ostringstream out, err;
	const int rc = fwimg::flash(img, {.sysfs = root_.string(), .timeout = 1500ms}, out, err);
	driver.join();
	EXPECT_EQ(rc, c.rc) << out.str() << err.str();
	for (const auto &t : c.out)
		EXPECT_NE(out.str().find(t), std::string::npos) << t << "\n" << out.str();
	for (const auto &t : c.err)
		EXPECT_NE(err.str().find(t), std::string::npos) << t << "\n" << err.str();
	std::ifstream in(root_ / "vumo/tiva/firmware/image", std::ios::binary);
	std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), {});
	EXPECT_EQ(written, img);
}

const std::string kBar = std::string(40, '#');
const std::string kUp = "_FwUploadWorkProc: ";

INSTANTIATE_TEST_SUITE_P(
	Cases, Flash,
	::testing::Values(
		FlashCase{"log_followed",
			  true,
			  {},
			  {{kUp + "Started bootloader!", ""}, {"", "-1 -1"}, {kUp + "64 Blocks sent.", ""},
			   {kUp + "119 Blocks sent.", ""}, {kUp + "Started firmware!", ""}, {kUp + "FW Status: 0x00", ""},
			   {kUp + "jiffies: 1234", ""}, {"", "5 500"}},
			  0,
			  {"firmware version before: 2 280", "writing  [" + kBar + "] 100% 9040/9040 bytes",
			   "flashing [" + std::string(21, '#'), "flashing [" + kBar + "] 100% 119/119 blocks",
			   "new firmware started", "new firmware reports version 5 500"},
			  {}},
		FlashCase{"failure_in_the_log_ends_the_wait",
			  true,
			  {},
			  {{kUp + "Started bootloader!", ""}, {"", "-1 -1"},
			   {kUp + "Firmware-Upload failed! Stopping all activities!", ""}},
			  1,
			  {},
			  {"the upload failed: Firmware-Upload failed! Stopping all activities!"}},
		// A failure logged before this flash is not this upload's.
		FlashCase{"old_lines_do_not_count",
			  true,
			  {kUp + "Firmware-Upload failed! Stopping all activities!", kUp + "3 Blocks sent."},
			  {{"", "-1 -1"}, {kUp + "not a number Blocks sent.", ""}, {"", "4 401"}},
			  0,
			  {"new firmware reports version 4 401"},
			  {}},
		FlashCase{"version_only",
			  false,
			  {},
			  {{"", "-1 -1"}, {"", "5 500"}},
			  0,
			  {"kernel log not readable", "new firmware reports version 5 500"},
			  {}},
		FlashCase{"version_stays_cleared",
			  false,
			  {},
			  {{"", "-1 -1"}},
			  1,
			  {},
			  {"no new firmware version within 1 s (the upload started, firmware/version still shows -1 -1)"}},
		// The version never went through -1 -1: no upload happened.
		FlashCase{"version_never_cleared", false, {}, {}, 1, {}, {"no new firmware version within 1 s\n"}}),
	[](const auto &info) { return std::string(info.param.name); });

TEST(FlashRefusal, AnImageTheDriverWouldRefuseIsNotWritten)
{
	const auto root = fs::temp_directory_path() / ("fwimg-refuse-" + std::to_string(::getpid()));
	fs::create_directories(root / "vumo/tiva/firmware");
	std::ofstream(root / "vumo/tiva/firmware/image").flush();
	std::ofstream(root / "vumo/tiva/firmware/version") << "2 280";
	auto img = fwimg::build(std::vector<std::uint8_t>(3000, 1), {.material_nr = "M", .build_nr = "B"}).image;
	img[2000] ^= 1;
	std::ostringstream out, err;
	EXPECT_EQ(fwimg::flash(img, {.sysfs = root.string(), .timeout = 100ms}, out, err), 1);
	EXPECT_NE(err.str().find("the driver will refuse this image: CRC-32 mismatch"), std::string::npos);
	EXPECT_EQ(fs::file_size(root / "vumo/tiva/firmware/image"), 0u);
	fs::remove_all(root);
}

} // namespace
