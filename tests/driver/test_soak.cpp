// A soak: 24 simulated hours of the loaded module on the simulated board, a user
// touching the backlight, the RTC and the memory window every minute, while
// faults of the controller, the RTC and the SPI node are armed and cleared at
// random (seeded). Afterwards, with every fault cleared: polling is alive, the
// busy flag is free, and the unload leaves nothing behind (no leak splat).
#include <fcntl.h>
#include <random>
#include "fixture.hpp"

namespace vumotest {
namespace {

constexpr std::uint64_t kTicksPerMinute = 60'000;

// Faults of the simulator's grammar that the running board's exchanges meet
// (the upload's only arise with an image and are left to the fault matrix).
const char *const kFaults[] = {
	"nak",	       "nak 0x5A",    "noack",	     "noack 0x5C",  "garbage",	 "garbage 0x20 7",
	"badsum",      "badsum 0x5A", "badecho",     "short 0x5C",  "long 0x5A 3", "noreply",
	"noreply 0x56", "silence",    "rtc_absent",  "osc_never_starts", "osc_never_stops", "i2c_short",
	"nodev",       "ioctl message EIO", "readback speed 1000",
};

class Soak : public Driver {};

TEST_F(Soak, ADayOfRandomFaultsLeavesNothingStuck)
{
	start();
	std::mt19937 rng(20261224);
	std::size_t armed = 0;
	vk::Process user("soak", 2500);
	auto touch = [&](const char *path, int flags, auto &&f) {
		const int fd = vk::fs::open(user, path, flags);
		ASSERT_TRUE(fd >= 0) << path;
		f(fd);
		vk::fs::close(user, fd);
	};
	for (int minute = 0; minute < 24 * 60; ++minute) {
		SCOPED_TRACE("minute " + std::to_string(minute));
		unsigned r = rng() % 8;
		if (r < 2) {
			ASSERT_EQ(board_->control_write("fault", kFaults[rng() % std::size(kFaults)]), 0);
			++armed;
		} else if (r < 4) {
			ASSERT_EQ(board_->control_write("fault", "clear"), 0);
		}
		std::string duty = std::to_string(rng() % 101);
		touch("/vumo/tiva/backlight/dutycycle", O_WRONLY,
		      [&](int fd) { EXPECT_EQ(vk::fs::write(user, fd, duty.data(), duty.size()), long(duty.size())); });
		touch("/vumo/tiva/rtc/iso8601", O_RDONLY, [&](int fd) {
			char buf[128];
			vk::fs::read(user, fd, buf, sizeof buf);
		});
		if (minute % 7 == 0)
			touch("/vumo/tiva/mem/mem", O_RDONLY, [&](int fd) {
				std::uint32_t w;
				vk::fs::pread(user, fd, &w, 4, 0x20000000);
			});
		run(kTicksPerMinute);
	}
	ASSERT_GT(armed, 300u);
	// The faults reached the exchanges.
	EXPECT_GT(log_count("timeout!"), 0u);
	EXPECT_GT(log_count("kf_open_locked failed"), 0u);
	EXPECT_GT(log_count("krtc_get_date_time failed"), 0u);
	ASSERT_EQ(board_->control_write("fault", "clear"), 0);
	// Polling alive: the controller's uptime moves within a few poll periods.
	run(2 * 3 * kPeriod);
	std::string before = read_text("/vumo/tiva/uptime");
	run(2 * 3 * kPeriod);
	EXPECT_NE(read_text("/vumo/tiva/uptime"), before);
	// And a backlight change still reaches the controller.
	ASSERT_EQ(write_text("/vumo/tiva/backlight/period", "12345"), 5);
	run(3 * kPeriod);
	vsim::Backlight bl;
	with_board([&](vsim::Board &b) { bl = b.controller().backlight(); });
	EXPECT_EQ(bl.period, 12345u);
	EXPECT_EQ(busy_flag_held(), 0);
	unload();
	for (const auto &s : vk::splats())
		ADD_FAILURE() << s.kind << ":\n" << s.text;
}

} // namespace
} // namespace vumotest
