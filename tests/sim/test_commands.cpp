// Every command of the application firmware: its reply, and the frames it refuses.
#include <gtest/gtest.h>

#include "master.hpp"
#include "vsim/controller.hpp"
#include "vsim/faults.hpp"
#include "vsim/i2c_bus.hpp"
#include "../support/frame_sum.hpp"

namespace simtest {
namespace {

// The kind picks how far the test follows the exchange. Ack and Nak end at the answer byte, 0xCC
// or 0x33, with the controller idle again. Reply and BootReply go on to read a frame, which
// carries the command echo for Reply and none for BootReply.
enum class Expect { Ack, Nak, Reply, BootReply };

// The data are the bytes after the command byte, and the payload is the reply without length,
// checksum or echo. For Ack and Nak rows the payload is never looked at.
struct CommandCase {
	const char *name;
	std::uint8_t cmd;
	Bytes data;
	Expect expect;
	Bytes payload; // for replies
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase.
void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class AppCommands : public ::testing::TestWithParam<CommandCase> {};

// Each row gets a fresh Sim, so a write or a started boot loader in one row cannot reach the next.
TEST_P(AppCommands, AnswerAsOnTheWire)
{
	const auto &c = GetParam();
	Sim s;
	// 0x1234 is 4660 ms, which two rows depend on: uptime replies 0x12 0x34, and the RTC seconds
	// read 0x84, the start bit 0x80 over BCD 04.
	s.clock.advance_ms(0x1234);
	s.m.xfer(Master::frame(c.cmd, c.data));
	const auto ack = s.m.wait_ack();
	ASSERT_TRUE(ack);
	if (c.expect == Expect::Nak) {
		EXPECT_EQ(*ack, 0x33);
		// Idle after the NAK means that no reply is pending behind it.
		EXPECT_TRUE(s.board.controller().idle());
		return;
	}
	ASSERT_EQ(*ack, 0xCC);
	if (c.expect == Expect::Ack) {
		EXPECT_TRUE(s.board.controller().idle()) << "no reply";
		return;
	}
	auto f = s.m.read_frame();
	ASSERT_TRUE(f);
	const bool echo = c.expect == Expect::Reply;
	// The length byte counts itself, the checksum, the echo if there is one, and the payload:
	// status gives 1 + 3 = 4, mat_ser 40 + 2 = 42. The 0 holds the checksum's place.
	Bytes want{static_cast<std::uint8_t>(c.payload.size() + (echo ? 3 : 2)), 0};
	if (echo)
		want.push_back(c.cmd);
	want.insert(want.end(), c.payload.begin(), c.payload.end());
	// The checksum comes last because it covers the echo and the payload, which must be in place
	// by then.
	want[1] = vumotest::frame_sum(want);
	EXPECT_EQ(*f, want);
	s.m.host_ack();
	// A replied exchange ends with the host's ACK, so idle is checked only after it.
	EXPECT_TRUE(s.board.controller().idle());
}

// Takes the first part by value and appends to that copy. be32(20000) and be32(6600) join to 00 00
// 4E 20 00 00 19 C8.
Bytes concat(Bytes a, const Bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Default board: hw 2, sw 280, readings 2247 2458 2048 3593 2950 2027, an MCP7940
// set to 2026-01-01T00:00:00 (a Thursday), status 0; the clock stands at 4660 ms.
const CommandCase kCommands[] = {
	{"ping", 0x20, {}, Expect::Ack, {}},
	{"status", 0x23, {}, Expect::Reply, {0x00}},
	{"version", 0x51, {}, Expect::Reply, {0, 0, 0, 2, 0, 0, 0x01, 0x18}},
	{"start_boot_loader", 0x53, {}, Expect::Ack, {}},
	{"i2c_read_rtc_time", 0x56, {0x6F, 0x00, 7}, Expect::Reply, {0x84, 0x00, 0x00, 0x25, 0x01, 0x01, 0x26}},
	{"i2c_read_absent_device", 0x56, {0x50, 0x00, 4}, Expect::Reply, {0xFF, 0xFF, 0xFF, 0xFF}},
	{"i2c_read_nothing", 0x56, {0x6F, 0x00, 0}, Expect::Reply, {}},
	{"i2c_write", 0x57, {0x6F, 0x20, 2, 0x12, 0x34}, Expect::Ack, {}},
	{"i2c_write_to_absent_device", 0x57, {0x50, 0x00, 1, 0x00}, Expect::Ack, {}},
	{"mem_read_did0", 0x58, be32(0x400FE000), Expect::Reply, be32(0x18050102)},
	{"mem_read_did1", 0x58, be32(0x400FE004), Expect::Reply, be32(0x10A1606E)},
	{"mem_read_dc0", 0x58, be32(0x400FE008), Expect::Reply, be32(0x007F007F)},
	{"mem_read_flash_vectors", 0x58, be32(0x00000000), Expect::Reply, be32(0x20008000)},
	{"mem_read_sram", 0x58, be32(0x20000000), Expect::Reply, be32(0)},
	{"mem_write_sram", 0x59, concat(be32(0x20000010), be32(0xDEADBEEF)), Expect::Ack, {}},
	{"adc", 0x5A, {}, Expect::Reply, {0x08, 0xC7, 0x09, 0x9A, 0x08, 0x00, 0x0E, 0x09, 0x0B, 0x86, 0x07, 0xEB}},
	{"backlight", 0x5B, concat(be32(20000), be32(6600)), Expect::Ack, {}},
	{"uptime", 0x5C, {}, Expect::Reply, {0, 0, 0, 0, 0, 0, 0x12, 0x34}},
	{"mat_ser_has_no_echo", 0x5E, {}, Expect::BootReply, Bytes(40, 0x00)},
	// Refused: payloads that do not fit the command, unknown commands, unmapped addresses.
	{"ping_with_data", 0x20, {0x01}, Expect::Nak, {}},
	{"status_with_data", 0x23, {0x01}, Expect::Nak, {}},
	{"i2c_read_short_request", 0x56, {0x6F, 0x00}, Expect::Nak, {}},
	{"i2c_read_longer_than_a_frame", 0x56, {0x6F, 0x00, 253}, Expect::Nak, {}},
	{"i2c_write_count_mismatch", 0x57, {0x6F, 0x20, 3, 0x12, 0x34}, Expect::Nak, {}},
	{"mem_read_unaligned", 0x58, be32(0x20000002), Expect::Nak, {}},
	{"mem_read_unmapped", 0x58, be32(0x12345678), Expect::Nak, {}},
	{"mem_read_past_flash", 0x58, be32(0x00040000), Expect::Nak, {}},
	{"mem_write_short", 0x59, be32(0x20000000), Expect::Nak, {}},
	{"backlight_short", 0x5B, be32(20000), Expect::Nak, {}},
	{"adc_with_data", 0x5A, {0x00}, Expect::Nak, {}},
	{"boot_loader_download_in_application", 0x21, Bytes(8, 0x00), Expect::Nak, {}},
	{"unknown", 0x7F, {}, Expect::Nak, {}},
};

// GoogleTest wants these names unique and made of letters, digits and underscores, which binds the
// name of every new row.
INSTANTIATE_TEST_SUITE_P(Controller, AppCommands, ::testing::ValuesIn(kCommands),
			 [](const auto &info) { return std::string(info.param.name); });

// The command has no reply, so the values are taken from the controller model itself.
TEST(AppEffects, BacklightIsKept)
{
	Sim s;
	ASSERT_EQ(s.m.command(0x5B, concat(be32(20000), be32(6600))), 0xCC);
	const auto b = s.board.controller().backlight();
	EXPECT_TRUE(b.received);
	EXPECT_EQ(b.period, 20000u);
	EXPECT_EQ(b.on_time, 6600u);
}

// 0x20007FFC is the last word below 0x20008000, the initial stack pointer in the flash vectors, so
// this also tries the top end of the SRAM.
TEST(AppEffects, MemoryWriteReadsBack)
{
	Sim s;
	ASSERT_EQ(s.m.command(0x59, concat(be32(0x20007FFC), be32(0x12345678))), 0xCC);
	auto f = s.m.request(0x58, be32(0x20007FFC));
	ASSERT_TRUE(f);
	EXPECT_EQ(Master::app_payload(*f), be32(0x12345678));
}

// The ACK only says that the frame was accepted: the write to 0x400FE000 is answered with 0xCC,
// yet the register keeps its value.
TEST(AppEffects, IdentificationRegistersIgnoreWrites)
{
	Sim s;
	ASSERT_EQ(s.m.command(0x59, concat(be32(0x400FE000), be32(0))), 0xCC);
	auto f = s.m.request(0x58, be32(0x400FE000));
	ASSERT_TRUE(f);
	EXPECT_EQ(Master::app_payload(*f), be32(0x18050102));
}

// A write sends device, register, count and then the bytes; a read sends the first three only.
// Register 0x20 is where the MCP7940's SRAM begins, so the clock does not alter what was stored.
TEST(AppEffects, I2cWriteReachesTheChip)
{
	Sim s;
	ASSERT_EQ(s.m.command(0x57, {0x6F, 0x20, 3, 7, 8, 9}), 0xCC);
	auto f = s.m.request(0x56, {0x6F, 0x20, 3});
	ASSERT_TRUE(f);
	EXPECT_EQ(Master::app_payload(*f), (Bytes{7, 8, 9}));
}

TEST(AppEffects, UptimeCountsFromTheLastStart)
{
	Sim s;
	s.clock.advance_ms(5000);
	// Shows a count well above zero before the reset; otherwise the 7 below would not prove a
	// restart.
	EXPECT_EQ(s.board.controller().uptime_ms(), 5000u);
	s.board.controller().reset();
	s.clock.advance_ms(7);
	auto f = s.m.request(0x5C);
	ASSERT_TRUE(f);
	EXPECT_EQ(Master::app_payload(*f), (Bytes{0, 0, 0, 0, 0, 0, 0, 7}));
}

TEST(AppEffects, AdcReadingsAreSettableAtRunTime)
{
	Sim s;
	// Readings go out as full 16-bit values, high byte first: 0xFFFF is sent as FF FF and not cut
	// to the 12-bit 0x0FFF.
	s.board.controller().set_adc_raw({1, 2, 3, 0xFFFF, 0x0FFF, 0});
	auto f = s.m.request(0x5A);
	ASSERT_TRUE(f);
	EXPECT_EQ(Master::app_payload(*f), (Bytes{0, 1, 0, 2, 0, 3, 0xFF, 0xFF, 0x0F, 0xFF, 0, 0}));
}

TEST(AppEffects, AdcNoiseAndDriftStayNearTheSetValueAndRepeat)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.controller.adc_noise = 3;
	cfg.controller.adc_drift = 10;
	cfg.controller.adc_drift_period_s = 60;
	// Two boards from one configuration, stepped and asked alike, so a difference can only come
	// from the noise or drift not repeating.
	Sim a(cfg), b(cfg);
	bool changed = false;
	for (int i = 0; i < 20; i++) {
		a.clock.advance_ms(1500);
		b.clock.advance_ms(1500);
		auto fa = a.m.request(0x5A), fb = b.m.request(0x5A);
		ASSERT_TRUE(fa && fb);
		EXPECT_EQ(*fa, *fb) << "same seed, same readings";
		const Bytes p = Master::app_payload(*fa);
		const int v = p[0] << 8 | p[1];
		// The bound is the noise of 3 plus the drift of 10 around the default first reading, 2247
		// (0x08 0xC7 on the wire).
		EXPECT_LE(std::abs(v - 2247), 13);
		changed |= v != 2247;
	}
	// Without this, a model that ignored both settings would pass the bound above.
	EXPECT_TRUE(changed);
}

TEST(AppEffects, StatusByteIsTheFirmwares)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.controller.status = 0x5A;
	Sim s(cfg);
	auto f = s.m.request(0x23);
	ASSERT_TRUE(f);
	// The checksum follows the configured status: 0x23 + 0x5A = 0x7D.
	EXPECT_EQ(*f, (Bytes{0x04, 0x7D, 0x23, 0x5A}));
}

} // namespace
} // namespace simtest
