// Every fault of the simulator's grammar against every exchange that can meet it,
// in one table: the fault is armed right before the exchange, and the row gives
// the result the user sees (an errno, or the count), a log line the failure
// leaves, and whether the busy flag is free afterwards. Then the fault is cleared
// and the next poll must run whole again (ping, analog values, uptime) and the
// next backlight change must reach the controller.
#include <fcntl.h>
#include "fixture.hpp"
#include "../support/fw_image.hpp"

namespace vumotest {
namespace {

enum class Exchange { Poll, Backlight, MemRead, MemWrite, RtcGet, RtcSet, RtcTest, Upload };

const char *name_of(Exchange e)
{
	switch (e) {
	case Exchange::Poll: return "poll";
	case Exchange::Backlight: return "backlight";
	case Exchange::MemRead: return "mem_read";
	case Exchange::MemWrite: return "mem_write";
	case Exchange::RtcGet: return "rtc_get";
	case Exchange::RtcSet: return "rtc_set";
	case Exchange::RtcTest: return "rtc_test";
	case Exchange::Upload: return "upload";
	}
	return "?";
}

struct MatrixRow {
	const char *fault;
	Exchange exchange;
	long result;	  // what the user's call returns (0 for the timer's own items)
	const char *log;  // a line the exchange leaves, "" none expected
};

std::ostream &operator<<(std::ostream &os, const MatrixRow &r)
{
	return os << r.fault << " x " << name_of(r.exchange);
}

class FaultMatrix : public Driver, public ::testing::WithParamInterface<MatrixRow> {
protected:
	bool is_poll(const Burst &b) { return !b.frames.empty() && b.frames.front().cmd == 0x20; }

	// Runs the exchange with the fault armed just before it; its user-visible result.
	long exchange(const MatrixRow &c)
	{
		vk::Process p("matrix", 2600);
		auto arm_now = [&] { EXPECT_EQ(board_->control_write("fault", c.fault), 0) << c.fault; };
		switch (c.exchange) {
		case Exchange::Poll: {
			// Armed between two polls; the next one meets it, and may wait out
			// an ACK deadline and a reply deadline (2000 ticks each).
			arm_now();
			run(3 * kPeriod + 5000);
			return 0;
		}
		case Exchange::Backlight:
			EXPECT_EQ(write_text("/vumo/tiva/backlight/dutycycle", "42"), 2);
			arm_now();
			run(kPeriod + 5000);
			return 0;
		case Exchange::MemRead: {
			arm_now();
			return read_at("/vumo/tiva/mem/mem", 0x400FE000, 4, nullptr);
		}
		case Exchange::MemWrite: {
			arm_now();
			std::uint32_t v = 0x12345678;
			return write_at("/vumo/tiva/mem/mem", 0x20000100, &v, 4);
		}
		case Exchange::RtcGet: {
			arm_now();
			const int fd = vk::fs::open(p, "/vumo/tiva/rtc/iso8601", O_RDONLY);
			char buf[128];
			long n = vk::fs::read(p, fd, buf, sizeof buf);
			vk::fs::close(p, fd);
			return n > 0 ? 1 : n;
		}
		case Exchange::RtcSet: {
			arm_now();
			std::int64_t t = 1900000000;
			return write_at("/vumo/tiva/rtc/uxts64bin", 0, &t, 8);
		}
		case Exchange::RtcTest:
			arm_now();
			return write_text("/vumo/tiva/rtc/ctrl", "3");
		case Exchange::Upload: {
			const auto img = make_fw_image({.length = 3000, .sw = 401});
			arm_now();
			long n = write_at("/vumo/tiva/firmware/image", 0, img.data(), img.size());
			// The upload runs at the next expiry; its last line ends it.
			std::size_t before = log_count("_FwUploadWorkProc: jiffies: ");
			vk::run_until([&] { return log_count("_FwUploadWorkProc: jiffies: ") > before; },
				      std::chrono::seconds(60));
			return n;
		}
		}
		return 0;
	}
};

TEST_P(FaultMatrix, ResultLogAndRecovery)
{
	const auto &c = GetParam();
	start();
	run(100); // the first poll has sized the memory window
	std::size_t mark = log_mark();
	long r = exchange(c);
	auto lines = log_since(mark);
	std::string joined;
	for (const auto &l : lines)
		joined += l;
	EXPECT_EQ(r, c.result);
	if (*c.log)
		EXPECT_NE(joined.find(c.log), std::string::npos) << joined;
	else
		EXPECT_EQ(joined.find("failed"), std::string::npos) << joined;
	EXPECT_EQ(busy_flag_held(), 0) << "the busy flag is left claimed";

	// Recovery: cleared, the next poll runs whole and a backlight change goes out.
	// A failed upload stops polling until an image is uploaded: one is.
	ASSERT_EQ(board_->control_write("fault", "clear"), 0);
	if (c.exchange == Exchange::Upload && joined.find("Firmware-Upload failed!") != std::string::npos) {
		EXPECT_EQ(exchange({"clear", Exchange::Upload, 0, ""}), 3000);
		EXPECT_EQ(log_count("_FwUploadWorkProc: Firmware-Upload failed!"), 1u);
	}
	clear_wire();
	run(2 * 3 * kPeriod + 1000);
	bool whole_poll = false;
	for (const auto &b : bursts(wire())) {
		auto cmds = b.commands();
		whole_poll |= is_poll(b) && std::find(cmds.begin(), cmds.end(), 0x5A) != cmds.end() &&
			      std::find(cmds.begin(), cmds.end(), 0x5C) != cmds.end();
	}
	EXPECT_TRUE(whole_poll) << "no whole poll after the fault was cleared";
	ASSERT_EQ(write_text("/vumo/tiva/backlight/period", "12345"), 5);
	run(2 * kPeriod);
	vsim::Backlight bl;
	with_board([&](vsim::Board &bd) { bl = bd.controller().backlight(); });
	EXPECT_EQ(bl.period, 12345u);
}

// Reply faults (badsum, badecho, short, long, noreply) have no row with a command
// that gets no reply frame (SetBacklight 0x5B, SetAddress 0x59, SetI2C 0x57, the
// boot loader start 0x53): nothing there can meet them. Frame faults name the
// exchange's command, so that they stay armed for every frame of it.
const MatrixRow kRows[] = {
	{"nak 0x5A", Exchange::Poll, 0, "TivaCmdGetADC - ktiva_send_frame failed: -70!"},
	{"nak 0x5B", Exchange::Backlight, 0, "TivaCmdSetBacklight - ktiva_send_frame failed: -70!"},
	{"nak 0x58", Exchange::MemRead, -EIO, "TivaCmdGetAddress - ktiva_send_frame failed: -70!"},
	{"nak 0x59", Exchange::MemWrite, -EIO, "TivaCmdSetAddress - ktiva_send_frame failed: -70!"},
	{"nak 0x56", Exchange::RtcGet, -EIO, "TivaCmdGetI2C - ktiva_send_frame failed: -70!"},
	{"nak 0x57", Exchange::RtcSet, -EIO, "TivaCmdSetI2C - ktiva_send_frame failed: -70!"},
	{"nak 0x56", Exchange::RtcTest, -EIO, "TivaCmdGetI2C - ktiva_send_frame failed: -70!"},
	{"nak 0x53", Exchange::Upload, 3000, "_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!"},
	{"noack 0x5A", Exchange::Poll, 0, "TivaCmdGetADC - ktiva_send_frame failed: -62!"},
	{"noack 0x5B", Exchange::Backlight, 0, "TivaCmdSetBacklight - ktiva_send_frame failed: -62!"},
	{"noack 0x58", Exchange::MemRead, -EIO, "TivaCmdGetAddress - ktiva_send_frame failed: -62!"},
	{"noack 0x59", Exchange::MemWrite, -EIO, "TivaCmdSetAddress - ktiva_send_frame failed: -62!"},
	{"noack 0x56", Exchange::RtcGet, -EIO, "TivaCmdGetI2C - ktiva_send_frame failed: -62!"},
	{"noack 0x57", Exchange::RtcSet, -EIO, "TivaCmdSetI2C - ktiva_send_frame failed: -62!"},
	{"noack 0x56", Exchange::RtcTest, -EIO, "TivaCmdGetI2C - ktiva_send_frame failed: -62!"},
	{"noack 0x53", Exchange::Upload, 3000, "_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!"},
	{"garbage 0x5A", Exchange::Poll, 0, ""},
	{"garbage 0x5B", Exchange::Backlight, 0, ""},
	{"garbage 0x58", Exchange::MemRead, 4, ""},
	{"garbage 0x59", Exchange::MemWrite, 4, ""},
	{"garbage 0x56", Exchange::RtcGet, 1, ""},
	{"garbage 0x57", Exchange::RtcSet, 8, ""},
	{"garbage 0x56", Exchange::RtcTest, 1, ""},
	{"garbage 0x53", Exchange::Upload, 3000, ""},
	{"badsum 0x5A", Exchange::Poll, 0, "TivaCmdGetADC - ktiva_recv_frame failed: -71"},
	{"badsum 0x58", Exchange::MemRead, -EIO, "TivaCmdGetAddress - ktiva_recv_frame failed: -71"},
	{"badsum 0x56", Exchange::RtcGet, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: -71!"},
	{"badsum 0x56", Exchange::RtcTest, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: -71!"},
	{"badecho 0x5A", Exchange::Poll, 0, "TivaCmdGetADC - ktiva_recv_frame failed: -71"},
	{"badecho 0x58", Exchange::MemRead, -EIO, "TivaCmdGetAddress - ktiva_recv_frame failed: -71"},
	{"badecho 0x56", Exchange::RtcGet, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: -71!"},
	{"badecho 0x56", Exchange::RtcTest, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: -71!"},
	{"short 0x5A", Exchange::Poll, 0, "TivaCmdGetADC - ktiva_recv_frame failed: 11"},
	{"short 0x58", Exchange::MemRead, -EIO, "TivaCmdGetAddress - ktiva_recv_frame failed: 3"},
	{"short 0x56", Exchange::RtcGet, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: 6!"},
	{"short 0x56", Exchange::RtcTest, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: 27!"},
	{"long 0x5A", Exchange::Poll, 0, "TivaCmdGetADC - ktiva_recv_frame failed: -22"},
	{"long 0x58", Exchange::MemRead, -EIO, "TivaCmdGetAddress - ktiva_recv_frame failed: -22"},
	{"long 0x56", Exchange::RtcGet, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: -22!"},
	{"long 0x56", Exchange::RtcTest, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: -22!"},
	{"noreply 0x5A", Exchange::Poll, 0, "TivaCmdGetADC - ktiva_recv_frame failed: -62"},
	{"noreply 0x58", Exchange::MemRead, -EIO, "TivaCmdGetAddress - ktiva_recv_frame failed: -62"},
	{"noreply 0x56", Exchange::RtcGet, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: -62!"},
	{"noreply 0x56", Exchange::RtcTest, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: -62!"},
	{"silence", Exchange::Poll, 0, "TivaCmdPing - ktiva_send_frame failed: -62!"},
	{"silence", Exchange::Backlight, 0, "TivaCmdSetBacklight - ktiva_send_frame failed: -62!"},
	{"silence", Exchange::MemRead, -EIO, "TivaCmdGetAddress - ktiva_send_frame failed: -62!"},
	{"silence", Exchange::MemWrite, -EIO, "TivaCmdSetAddress - ktiva_send_frame failed: -62!"},
	{"silence", Exchange::RtcGet, -EIO, "TivaCmdGetI2C - ktiva_send_frame failed: -62!"},
	{"silence", Exchange::RtcSet, -EIO, "TivaCmdSetI2C - ktiva_send_frame failed: -62!"},
	{"silence", Exchange::RtcTest, -EIO, "TivaCmdSetI2C - ktiva_send_frame failed: -62!"},
	{"silence", Exchange::Upload, 3000, "_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!"},
	{"nodev", Exchange::Poll, 0, "_SysFsWorkProc: kf_open_locked failed"},
	{"nodev", Exchange::Backlight, 0, "_BacklightWorkProc: kf_open_locked failed"},
	{"nodev", Exchange::MemRead, -EIO, "mem_read: kf_open_locked failed"},
	{"nodev", Exchange::MemWrite, -EIO, "mem_write: kf_open_locked failed"},
	{"nodev", Exchange::RtcGet, -ENODEV, "krtc_get_date_time: kf_open_locked failed"},
	{"nodev", Exchange::RtcSet, -ENODEV, "krtc_set_date_time: kf_open_locked failed"},
	{"nodev", Exchange::RtcTest, -ENODEV, "krtc_test_i2c: kf_open_locked failed"},
	{"nodev", Exchange::Upload, 3000, "_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!"},
	{"ioctl message EIO", Exchange::Poll, 0, "kspi_tx failed: -5"},
	{"ioctl message EIO", Exchange::Backlight, 0, "kspi_tx failed: -5"},
	{"ioctl message EIO", Exchange::MemRead, -EIO, "kspi_tx failed: -5"},
	{"ioctl message EIO", Exchange::MemWrite, -EIO, "kspi_tx failed: -5"},
	{"ioctl message EIO", Exchange::RtcGet, -EIO, "kspi_tx failed: -5"},
	{"ioctl message EIO", Exchange::RtcSet, -EIO, "kspi_tx failed: -5"},
	{"ioctl message EIO", Exchange::RtcTest, -EIO, "kspi_tx failed: -5"},
	{"ioctl message EIO", Exchange::Upload, 3000, "_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!"},
	{"rtc_absent", Exchange::RtcGet, -EIO, "krtc_get_date_time: _MCP7940_get_date_time failed!"},
	{"rtc_absent", Exchange::RtcSet, -ETIMEDOUT, "krtc_set_date_time: _MCP7940_set_date_time failed!"},
	{"rtc_absent", Exchange::RtcTest, -EPROTO, "krtc_test_i2c: _MCP7940_test_i2c failed!"},
	{"osc_never_starts", Exchange::RtcGet, -EIO, "krtc_get_date_time: _MCP7940_get_date_time failed!"},
	{"osc_never_starts", Exchange::RtcSet, 8, ""},
	{"osc_never_starts", Exchange::RtcTest, 1, ""},
	{"osc_never_stops", Exchange::RtcGet, 1, ""},
	{"osc_never_stops", Exchange::RtcSet, -ETIMEDOUT, "krtc_set_date_time: _MCP7940_set_date_time failed!"},
	{"osc_never_stops", Exchange::RtcTest, 1, ""},
	{"i2c_short", Exchange::RtcGet, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: 6!"},
	{"i2c_short", Exchange::RtcSet, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: 0!"},
	{"i2c_short", Exchange::RtcTest, -EIO, "TivaCmdGetI2C - ktiva_recv_frame failed: 27!"},
	{"blstatus 0x43 download", Exchange::Upload, 3000, "_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!"},
	{"blstatus 0x43 block 2", Exchange::Upload, 3000, "_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!"},
	{"flashfail", Exchange::Upload, 3000, "_FwUploadWorkProc: Firmware-Upload failed! Stopping all activities!"},
};

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(kRows), [](const auto &info) {
	std::string n = std::string(info.param.fault) + "_" + name_of(info.param.exchange);
	for (auto &ch : n)
		if (!std::isalnum(static_cast<unsigned char>(ch)))
			ch = '_';
	return n;
});

} // namespace
} // namespace vumotest
