// The frame layer and the command set (ktiva.cpp, built as in the module) over a
// scripted link: every failure row of the frame layer, including those the
// simulated controller cannot produce, and the commands' edge cases.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include "fake_link.hpp"
#include "../support/frame_sum.hpp"

namespace vumotest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
// L is bound to the accessor, not to its result, so each L() reaches the one link state that the
// tests share with the fake.
auto &L = fakelink::link;

class Ktiva : public ::testing::Test {
protected:
	void SetUp() override { fakelink::reset(); }
	// Replaces whatever is still unread, so a script holds exactly the bytes the controller sends
	// from now on.
	static void script(const Bytes &b) { L().rx.assign(b.begin(), b.end()); }
};

// ---------------------------------------------------------------- sending

struct SendCase {
	const char *name;
	std::uint8_t cmd;
	Bytes data;
	// Passes a null pointer but keeps the size of data, so a null pointer with a non-zero length
	// can be tested as well as the valid empty payload.
	bool null_data;
	Bytes reply; // what the controller sends after the frame
	int result;
	std::optional<Bytes> frame; // what goes on the wire, none: nothing
	Lines log;
};

class SendFrame : public Ktiva, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendFrame, BuildsSendsAndWaitsForTheAck)
{
	const auto &c = GetParam();
	script(c.reply);
	// Success returns the payload length, not the frame length: 4 for four_bytes and 0 for a bare
	// command. Callers must therefore treat only negative results as failure.
	int r = ktiva_send_frame(nullptr, c.cmd, c.null_data ? nullptr : c.data.data(), c.data.size());
	EXPECT_EQ(r, c.result);
	if (c.frame) {
		ASSERT_EQ(L().tx.size(), 1u);
		EXPECT_EQ(L().tx[0], *c.frame);
	} else {
		// Arguments are checked before the link is used, so a refused call leaves nothing on the
		// wire.
		EXPECT_TRUE(L().tx.empty());
	}
	EXPECT_EQ(L().log, c.log);
}

// Counting bytes make a shifted or dropped byte visible in a comparison; the values wrap to 0
// after 255.
Bytes filled(std::size_t n)
{
	Bytes b(n);
	for (std::size_t i = 0; i < n; ++i)
		b[i] = static_cast<std::uint8_t>(i);
	return b;
}

Bytes cat(Bytes a, const Bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

Bytes frame_of(std::uint8_t cmd, const Bytes &data) { return host_frame(cmd, data); }

// A frame is length, checksum, command and payload, and the length counts all of them: 4 payload
// bytes give 7. The checksum is the low byte of the sum of command and payload: 0x58 + 0x12 + 0x34
// + 0x56 + 0x78 = 0x16C, sent as 0x6C. A payload of 252 gives length 255, the most one byte can
// hold, so 253 is refused. While waiting for the ACK, bytes other than 0xCC and 0x33 are skipped.
INSTANTIATE_TEST_SUITE_P(
	Cases, SendFrame,
	::testing::Values(
		SendCase{.name = "ping", .cmd = 0x20, .data = {}, .null_data = true, .reply = {0x00, 0xCC},
			.result = 0, .frame = Bytes{0x03, 0x20, 0x20}, .log = {}},
		SendCase{.name = "four_bytes", .cmd = 0x58, .data = {0x12, 0x34, 0x56, 0x78}, .null_data = false,
			.reply = {0xCC}, .result = 4, .frame = Bytes{0x07, 0x6C, 0x58, 0x12, 0x34, 0x56, 0x78},
			.log = {}},
		SendCase{.name = "largest", .cmd = 0x24, .data = filled(252), .null_data = false, .reply = {0xCC},
			.result = 252, .frame = frame_of(0x24, filled(252)), .log = {}},
		SendCase{.name = "too_long", .cmd = 0x24, .data = filled(253), .null_data = false, .reply = {0xCC},
			.result = -ENOMEM, .frame = std::nullopt,
			.log = {"ktiva_send_frame: Invalid data length: 253!\n"}},
		SendCase{.name = "null_data", .cmd = 0x58, .data = {1}, .null_data = true, .reply = {0xCC},
			.result = -EINVAL, .frame = std::nullopt,
			.log = {"ktiva_send_frame: Invalid data pointer!\n"}},
		SendCase{.name = "nak", .cmd = 0x20, .data = {}, .null_data = true, .reply = {0x00, 0x33},
			.result = -ECOMM, .frame = Bytes{0x03, 0x20, 0x20},
			.log = {"ktiva_wait_ack: received NAK!\n"}},
		SendCase{.name = "other_bytes_ignored", .cmd = 0x20, .data = {}, .null_data = true,
			.reply = {0x00, 0x55, 0xA5, 0x00, 0xCC}, .result = 0, .frame = Bytes{0x03, 0x20, 0x20},
			.log = {}},
		SendCase{.name = "no_ack", .cmd = 0x20, .data = {}, .null_data = true, .reply = {}, .result = -ETIME,
			.frame = Bytes{0x03, 0x20, 0x20}, .log = {"ktiva_wait_ack: timeout!\n"}}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(Ktiva, AckWaitPollsOnePerTickFor2000Ticks)
{
	unsigned long t0 = L().jiffies; // the deadline lies past the 32-bit wrap
	EXPECT_EQ(ktiva_wait_ack(nullptr), -ETIME);
	EXPECT_EQ(L().rx_sizes.size(), 2000u);
	EXPECT_EQ(L().sleeps, 2000u);
	// The tick counter wraps at 32 bits, while unsigned long may be wider on the host. The mask
	// makes the difference right across the wrap: from 0xFFFFFF00 to 0x6D0 is 0x7D0, or 2000.
	EXPECT_EQ((L().jiffies - t0) & 0xFFFFFFFFUL, 2000u);
}

TEST_F(Ktiva, SendErrorsComeBackUnchanged)
{
	L().tx_error = -EIO;
	EXPECT_EQ(ktiva_send_frame(nullptr, 0x20, nullptr, 0), -EIO);
	// With sending restored, the second error can only come from the wait for the ACK. The two
	// codes differ so that each source can be told apart.
	L().tx_error = 0;
	L().rx_error = -EPROTO;
	EXPECT_EQ(ktiva_send_frame(nullptr, 0x20, nullptr, 0), -EPROTO);
}

// ---------------------------------------------------------------- receiving

struct RecvCase {
	const char *name;
	bool boot_loader;
	std::uint8_t cmd;
	std::size_t capacity;
	bool null_buffer;
	Bytes rx;
	int result;
	Bytes payload;	      // copied to the buffer
	// Shows how far the receiver got before it gave up: a frame refused on its length byte leaves
	// the rest of the script here.
	std::size_t left;     // bytes of the script left unread
	Lines log;
	// Makes the body read return one byte less than asked for.
	bool short_rx = false;
};

class Receive : public Ktiva, public ::testing::WithParamInterface<RecvCase> {};

TEST_P(Receive, ChecksInOrder)
{
	const auto &c = GetParam();
	script(c.rx);
	L().short_rx = c.short_rx;
	// The 0xEE filling shows any write to the buffer. A refused frame must leave it untouched, and
	// an accepted one may change only as many bytes as its payload has.
	Bytes buf(c.capacity, 0xEE);
	void *p = c.null_buffer ? nullptr : buf.data();
	int r = c.boot_loader ? ktiva_recv_bootloader_frame(nullptr, c.cmd, p, c.capacity)
			      : ktiva_recv_frame(nullptr, c.cmd, p, c.capacity);
	EXPECT_EQ(r, c.result);
	Bytes want(c.capacity, 0xEE);
	std::copy(c.payload.begin(), c.payload.end(), want.begin());
	EXPECT_EQ(buf, want);
	EXPECT_EQ(L().rx.size(), c.left);
	EXPECT_EQ(L().log, c.log);
}

// Zero bytes before the length are skipped as idle line. The length is judged alone, before the
// body is read: 2 is below the three bytes of an empty frame, and 5 needs room for 2 payload
// bytes, so both leave the remainder unread. The command echo is checked before the checksum,
// which is why a frame with both wrong reports only the command. A null buffer is accepted when
// the capacity is 0.
INSTANTIATE_TEST_SUITE_P(
	Application, Receive,
	::testing::Values(
		RecvCase{.name = "version", .boot_loader = false, .cmd = 0x51, .capacity = 8, .null_buffer = false,
			.rx = cat({0x00, 0x00}, frame_of(0x51, {0, 0, 0, 2, 0, 0, 1, 0x18})), .result = 8,
			.payload = {0, 0, 0, 2, 0, 0, 1, 0x18}, .left = 0, .log = {}},
		RecvCase{.name = "empty_payload", .boot_loader = false, .cmd = 0x23, .capacity = 1,
			.null_buffer = false, .rx = {0x03, 0x23, 0x23}, .result = 0, .payload = {}, .left = 0,
			.log = {}},
		RecvCase{.name = "length_two", .boot_loader = false, .cmd = 0x23, .capacity = 1, .null_buffer = false,
			.rx = {0x02, 0x23}, .result = -EPROTO, .payload = {}, .left = 1,
			.log = {"ktiva_recv_frame: received invalid lenght: 2!\n"}},
		RecvCase{.name = "longer_than_buffer", .boot_loader = false, .cmd = 0x23, .capacity = 1,
			.null_buffer = false, .rx = {0x05, 0x00, 0x23, 1, 2}, .result = -EINVAL, .payload = {},
			.left = 4, .log = {"ktiva_recv_frame: Insufficient buffer length: 1 - need 2!\n"}},
		RecvCase{.name = "echo_and_checksum_wrong", .boot_loader = false, .cmd = 0x23, .capacity = 1,
			.null_buffer = false, .rx = {0x04, 0x00, 0x24, 0x40}, .result = -EPROTO, .payload = {},
			.left = 0, .log = {"ktiva_recv_frame: invalid command: 24!\n"}},
		RecvCase{.name = "checksum_wrong", .boot_loader = false, .cmd = 0x58, .capacity = 4,
			.null_buffer = false, .rx = {0x07, 0x00, 0x58, 0x12, 0x34, 0x56, 0x78}, .result = -EPROTO,
			.payload = {}, .left = 0,
			.log = {"ktiva_recv_frame: checksum err: [l=7, c=0x58], recv: 0x00, calc: 0x6C!\n", "12 ", "34 ", "56 ", "78 ", "\n"}},
		RecvCase{.name = "short_body_read", .boot_loader = false, .cmd = 0x58, .capacity = 4,
			.null_buffer = false, .rx = {0x07, 0x6C, 0x58, 0x12, 0x34, 0x56, 0x78}, .result = -EPROTO,
			.payload = {}, .left = 1, .log = {"ktiva_recv_frame: kspi_rx returned invalid lenght: 5!\n"},
			.short_rx = true},
		RecvCase{.name = "null_buffer", .boot_loader = false, .cmd = 0x58, .capacity = 4, .null_buffer = true,
			.rx = {0x07}, .result = -EINVAL, .payload = {}, .left = 1,
			.log = {"ktiva_recv_frame: Invalid data pointer!\n"}},
		RecvCase{.name = "null_buffer_no_capacity", .boot_loader = false, .cmd = 0x20, .capacity = 0,
			.null_buffer = true, .rx = {0x03, 0x20, 0x20}, .result = 0, .payload = {}, .left = 0,
			.log = {}},
		RecvCase{.name = "silence", .boot_loader = false, .cmd = 0x23, .capacity = 1, .null_buffer = false,
			.rx = {}, .result = -ETIME, .payload = {}, .left = 0, .log = {"ktiva_recv_frame: timeout!\n"}}),
	[](const auto &info) { return std::string(info.param.name); });

// Boot loader frames carry no command echo, just length, checksum and payload, so a status is
// 0x03, 0x40, 0x40 and the shortest valid length is 2, not 3. An application frame read this way
// appears one byte too long: length 4 means 2 payload bytes for a buffer of 1. That gives ENOMEM
// here, where the application receiver returns EINVAL for too small a buffer.
INSTANTIATE_TEST_SUITE_P(
	BootLoader, Receive,
	::testing::Values(
		RecvCase{.name = "status", .boot_loader = true, .cmd = 0x23, .capacity = 1, .null_buffer = false,
			.rx = {0x00, 0x03, 0x40, 0x40}, .result = 1, .payload = {0x40}, .left = 0, .log = {}},
		RecvCase{.name = "length_two", .boot_loader = true, .cmd = 0x23, .capacity = 1, .null_buffer = false,
			.rx = {0x02, 0x00}, .result = 0, .payload = {}, .left = 0, .log = {}},
		RecvCase{.name = "length_one", .boot_loader = true, .cmd = 0x23, .capacity = 1, .null_buffer = false,
			.rx = {0x01, 0x00}, .result = -EPROTO, .payload = {}, .left = 1,
			.log = {"ktiva_recv_bootloader_frame: received invalid lenght: 1!\n"}},
		RecvCase{.name = "application_frame", .boot_loader = true, .cmd = 0x23, .capacity = 1,
			.null_buffer = false, .rx = {0x04, 0x63, 0x23, 0x40}, .result = -ENOMEM, .payload = {},
			.left = 3, .log = {"ktiva_recv_bootloader_frame: Insufficient buffer length: 1 - need 2!\n"}},
		RecvCase{.name = "checksum_wrong", .boot_loader = true, .cmd = 0x23, .capacity = 1,
			.null_buffer = false, .rx = {0x03, 0x41, 0x40}, .result = -EPROTO, .payload = {}, .left = 0,
			.log = {"ktiva_recv_bootloader_frame: checksum error: recv: 0x41, calc: 0x40!\n"}},
		RecvCase{.name = "silence", .boot_loader = true, .cmd = 0x23, .capacity = 1, .null_buffer = false,
			.rx = {}, .result = -ETIME, .payload = {}, .left = 0,
			.log = {"ktiva_recv_bootloader_frame: timeout!\n"}}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(Ktiva, ReplyWaitPollsAtOnceThenOnePerTickFor1000Ticks)
{
	unsigned long t0 = L().jiffies;
	Bytes buf(1);
	EXPECT_EQ(ktiva_recv_frame(nullptr, 0x23, buf.data(), 1), -ETIME);
	// One read per tick as in the wait for the ACK, but with half its time limit.
	EXPECT_EQ(L().rx_sizes.size(), 1000u);
	EXPECT_EQ((L().jiffies - t0) & 0xFFFFFFFFUL, 1000u);
}

TEST_F(Ktiva, ReceiveErrorsComeBackUnchanged)
{
	Bytes buf(4);
	L().rx_error = -EIO;
	EXPECT_EQ(ktiva_recv_frame(nullptr, 0x58, buf.data(), 4), -EIO);
	fakelink::reset();
	script({0x07});
	L().rx_error = -EIO;
	// Lets the length byte 0x07 through, so the error strikes the read of the body. Without this
	// the case would repeat the one above, where the first poll fails.
	L().rx_error_after = 1; // the body read fails
	EXPECT_EQ(ktiva_recv_frame(nullptr, 0x58, buf.data(), 4), -EIO);
}

// ---------------------------------------------------------------- resynchronisation

struct ReviveCase {
	const char *name;
	Bytes rx;
	int result;
	// Counts single-byte reads. The logged loop number starts at 0, so an ACK in the third read
	// logs 2, while a full run without a decision logs 256.
	std::size_t reads;
	unsigned sleeps;
	bool host_ack;
	Lines log;
};

class Revive : public Ktiva, public ::testing::WithParamInterface<ReviveCase> {};

TEST_P(Revive, DrainsUntilDecisive)
{
	const auto &c = GetParam();
	script(c.rx);
	EXPECT_EQ(TivaRevive(nullptr), c.result);
	EXPECT_EQ(L().rx_sizes.size(), c.reads);
	EXPECT_EQ(L().sleeps, c.sleeps);
	// The host sends its own ACK only after a drain that met neither ACK nor NAK. After either of
	// them the line is already decided and nothing is sent.
	EXPECT_EQ(L().tx.size(), c.host_ack ? 1u : 0u);
	if (c.host_ack) {
		EXPECT_EQ(L().tx[0], Bytes{0xCC});
	}
	EXPECT_EQ(L().log, c.log);
}

// An ACK gives 0; both a NAK and silence give -1, and only the log and the host ACK tell those two
// apart. The drain pauses between groups of eight reads: 3 reads need no sleep, 10 reads need one,
// and 256 reads make 32 groups with 31 sleeps between them.
INSTANTIATE_TEST_SUITE_P(
	Cases, Revive,
	::testing::Values(ReviveCase{.name = "silent", .rx = {}, .result = -1, .reads = 256, .sleeps = 31, .host_ack = true,
		.log = {"TivaRevive: loops: 256\n\n"}},
			  ReviveCase{.name = "ack_third", .rx = {0x00, 0x00, 0xCC}, .result = 0, .reads = 3,
			  	.sleeps = 0, .host_ack = false, .log = {"TivaRevive: loops: 2\n\n"}},
			  ReviveCase{.name = "ack_tenth", .rx = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xCC}, .result = 0,
			  	.reads = 10, .sleeps = 1, .host_ack = false, .log = {"TivaRevive: loops: 9\n\n"}},
			  ReviveCase{.name = "nak", .rx = {0x00, 0x33}, .result = -1, .reads = 2, .sleeps = 0,
			  	.host_ack = false,
			  	.log = {"TivaRevive: received NAK\n", "TivaRevive: loops: 1\n\n"}}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(Ktiva, ReviveReportsTransferErrors)
{
	L().rx_error = -EIO;
	EXPECT_EQ(TivaRevive(nullptr), -EIO);
	EXPECT_EQ(L().log, (Lines{"TivaRevive - kspi_rx_byte failed: -5\n"}));
	fakelink::reset();
	// With nothing scripted the drain runs to its end and then fails on sending the host ACK. The
	// transfer error replaces the -1 that silence would give.
	L().tx_error = -EIO;
	EXPECT_EQ(TivaRevive(nullptr), -EIO);
	EXPECT_EQ(L().log, (Lines{"TivaRevive - kspi_tx_byte failed: -5\n"}));
}

// ---------------------------------------------------------------- commands

// A reply frame of the application for cmd, ACK in front.
Bytes acked_reply(std::uint8_t cmd, const Bytes &payload)
{
	Bytes b{0xCC};
	auto f = frame_of(cmd, payload);
	b.insert(b.end(), f.begin(), f.end());
	return b;
}

TEST_F(Ktiva, EmptyStatusReplyIsRefusedWithoutHostAck)
{
	script(acked_reply(0x23, {}));
	// A value the reply cannot contain, to show that the output is not written on failure.
	std::uint8_t status = 0x77;
	// The frame itself is valid and the frame layer returns 0, but a status needs one byte. The
	// command turns the short count into -1 and withholds the host ACK.
	EXPECT_EQ(TivaCmdGetStatus(nullptr, &status), -1);
	EXPECT_EQ(status, 0x77);
	EXPECT_EQ(L().tx.size(), 1u); // the request only
	EXPECT_EQ(L().log, (Lines{"TivaCmdGetStatus - ktiva_recv_frame failed: 0\n"}));
}

TEST_F(Ktiva, UptimeIsGatedBySoftwareVersion)
{
	unsigned long long up = 7;
	// An unknown or older version is refused before anything is sent, and silently. 274 is the
	// last version refused and 275 the first accepted.
	for (int sw : {-1, 0, 274}) {
		g_sw = sw;
		EXPECT_EQ(TivaCmdGetUptime(nullptr, &up), -1);
	}
	EXPECT_TRUE(L().tx.empty());
	EXPECT_TRUE(L().log.empty());
	EXPECT_EQ(up, 7u);
	g_sw = 275;
	script(acked_reply(0x5C, {0, 0, 0, 1, 0, 0, 0, 2}));
	EXPECT_EQ(TivaCmdGetUptime(nullptr, &up), 0);
	// The reply is big-endian with the high word first: words 1 and 2 make 2^32 + 2.
	EXPECT_EQ(up, (std::uint64_t{1} << 32) + 2);
	ASSERT_EQ(L().tx.size(), 2u);
	EXPECT_EQ(L().tx[1], Bytes{0xCC});
}

TEST_F(Ktiva, AddressReadAndWrite)
{
	script(acked_reply(0x58, {0x12, 0x34, 0x56, 0x78}));
	std::uint32_t v = 0;
	EXPECT_EQ(TivaCmdGetAddress(nullptr, 0x20000000, &v), 0);
	EXPECT_EQ(v, 0x12345678u);
	EXPECT_EQ(L().tx[0], frame_of(0x58, {0x20, 0x00, 0x00, 0x00}));
	fakelink::reset();
	// A write is complete with the controller's ACK; no reply frame follows, so one byte is the
	// whole script.
	script({0xCC});
	EXPECT_EQ(TivaCmdSetAddress(nullptr, 0x20000004, 0xA1B2C3D4), 0);
	// Address and value travel in one payload of eight bytes, both big-endian.
	EXPECT_EQ(L().tx[0], frame_of(0x59, {0x20, 0x00, 0x00, 0x04, 0xA1, 0xB2, 0xC3, 0xD4}));
}

struct BacklightCase {
	std::uint32_t period, duty, on_time;
};

class Backlight : public Ktiva, public ::testing::WithParamInterface<BacklightCase> {};

// The duty cycle is a percentage, limited to 100, and the on-time is period * duty / 100 rounded
// down. A duty of 150 gives the full 20000, and 5001 * 33 / 100 = 1650.33 gives 1650.
TEST_P(Backlight, OnTimeFromDutyCycle)
{
	const auto &c = GetParam();
	script({0xCC});
	EXPECT_EQ(TivaCmdSetBacklight(nullptr, c.period, c.duty), 0);
	auto be = [](std::uint32_t v) {
		return Bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
			     static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
	};
	Bytes data = be(c.period);
	auto on = be(c.on_time);
	data.insert(data.end(), on.begin(), on.end());
	EXPECT_EQ(L().tx[0], frame_of(0x5B, data));
}

INSTANTIATE_TEST_SUITE_P(Values, Backlight,
			 ::testing::Values(BacklightCase{20000, 150, 20000}, BacklightCase{20000, 33, 6600},
					   BacklightCase{5001, 33, 1650}, BacklightCase{1000000, 100, 1000000},
					   BacklightCase{5000, 0, 0}));

TEST_F(Ktiva, DeviceCapsStopAtTheFirstFailingRead)
{
	// The first read gets its ACK and value, the second a NAK, so the command fails with one value
	// already received.
	Bytes s = acked_reply(0x58, {0x18, 0x05, 0x01, 0x02});
	s.push_back(0x33); // NAK to the second read
	script(s);
	std::uint32_t caps[3] = {1, 2, 3};
	// The cast below is valid only while three 32-bit words fill the record exactly.
	// records_check.cpp ties this size to the driver's own type.
	static_assert(sizeof caps == kTivaDcapSize);
	EXPECT_EQ(TivaCmdGetDeviceCaps(nullptr, reinterpret_cast<_TIVA_DCAP *>(caps)), -ECOMM);
	// The first value was read successfully, yet the record keeps its old contents: the caller
	// gets all three words or none.
	EXPECT_EQ(caps[0], 1u);
	EXPECT_EQ(caps[1], 2u);
	EXPECT_EQ(caps[2], 3u);
	// First request, its host ACK, second request; the third address is never read.
	ASSERT_EQ(L().tx.size(), 3u);
	// The entry before this is the host ACK for the first reply. The second request asks for
	// address 0x400FE004.
	EXPECT_EQ(L().tx[2], frame_of(0x58, {0x40, 0x0F, 0xE0, 0x04}));
	EXPECT_EQ(L().log.back(), "TivaCmdGetDeviceCaps - TivaCmdGetAddress failed: -70\n");
}

TEST_F(Ktiva, I2CReadShortReplyLeavesTheBufferAlone)
{
	script(acked_reply(0x56, {1, 2, 3}));
	Bytes buf(7, 0xEE);
	// Three bytes arrive where seven were asked for. The frame is valid, but the count must match
	// exactly, so the command fails without copying and without a host ACK.
	EXPECT_EQ(TivaCmdGetI2C(nullptr, 0x6F, 0, 7, buf.data(), 7), -1);
	EXPECT_EQ(buf, Bytes(7, 0xEE));
	EXPECT_EQ(L().tx.size(), 1u);
	EXPECT_EQ(L().tx[0], frame_of(0x56, {0x6F, 0x00, 0x07}));
	EXPECT_EQ(L().log, (Lines{"TivaCmdGetI2C - ktiva_recv_frame failed: 3!\n"}));
	fakelink::reset();
	script(acked_reply(0x56, {1, 2, 3, 4, 5, 6, 7}));
	EXPECT_EQ(TivaCmdGetI2C(nullptr, 0x6F, 0, 7, buf.data(), 7), 7);
	EXPECT_EQ(buf, (Bytes{1, 2, 3, 4, 5, 6, 7}));
	// A complete reply is the one that gets the host ACK.
	EXPECT_EQ(L().tx.back(), Bytes{0xCC});
}

struct I2CWriteCase {
	std::size_t count;
	bool null_data;
	int result;
	bool sent;
	std::string log;
};

class I2CWrite : public Ktiva, public ::testing::WithParamInterface<I2CWriteCase> {};

TEST_P(I2CWrite, SizeChecks)
{
	const auto &c = GetParam();
	script({0xCC});
	Bytes data = filled(std::min<std::size_t>(c.count, 600)); // huge counts must fail before any copy
	EXPECT_EQ(TivaCmdSetI2C(nullptr, 0x68, 0x0E, c.null_data ? nullptr : data.data(), c.count), c.result);
	EXPECT_EQ(L().tx.size(), c.sent ? 1u : 0u);
	if (!c.log.empty()) {
		ASSERT_FALSE(L().log.empty());
		EXPECT_EQ(L().log.front(), c.log);
	}
	if (c.sent) {
		// Three bytes precede the data: the two address arguments and the count. They use up part
		// of the frame's 252 payload bytes, leaving 249 for data.
		Bytes payload{0x68, 0x0E, static_cast<std::uint8_t>(c.count)};
		payload.insert(payload.end(), data.begin(), data.end());
		EXPECT_EQ(L().tx[0], frame_of(0x57, payload));
	}
}

// Two limits apply. 250 bytes plus 3 make 253, which the frame layer refuses; 510 makes 513, which
// the command refuses itself. At SIZE_MAX - 1 adding 3 would wrap to 1 and look valid, so the
// count has to be checked before the addition is relied on.
INSTANTIATE_TEST_SUITE_P(Sizes, I2CWrite,
			 ::testing::Values(I2CWriteCase{1, false, 0, true, ""}, I2CWriteCase{249, false, 0, true, ""},
					   I2CWriteCase{250, false, -ENOMEM, false, "ktiva_send_frame: Invalid data length: 253!\n"},
					   I2CWriteCase{509, false, -ENOMEM, false, "ktiva_send_frame: Invalid data length: 512!\n"},
					   I2CWriteCase{510, false, -EINVAL, false, "TivaCmdSetI2C: Invalid data size: 510!\n"},
					   I2CWriteCase{SIZE_MAX - 1, false, -EINVAL, false,
							"TivaCmdSetI2C: Invalid data size: " + std::to_string(SIZE_MAX - 1) + "!\n"},
					   I2CWriteCase{1, true, -EINVAL, false, "TivaCmdSetI2C: Invalid data pointer!\n"}));

TEST_F(Ktiva, BootLoaderCommands)
{
	script({0xCC});
	EXPECT_EQ(TivaCmdStartDownload(nullptr, 0, 1000), 0);
	// Eight payload bytes plus 3 give length 0x0B. Only the command and the size are non-zero:
	// 0x21 + 0x03 + 0xE8 = 0x10C, so the checksum is 0x0C.
	EXPECT_EQ(L().tx[0], (Bytes{0x0B, 0x0C, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE8}));
	EXPECT_EQ(L().log, (Lines{"TivaCmdStartDownload: Addr.: 0x00000000, CB: 1000!\n"}));

	fakelink::reset();
	script({0xCC, 0x00, 0x03, 0x40, 0x40});
	std::uint8_t st = 0;
	EXPECT_EQ(TivaCmdGetBootloaderStatus(nullptr, &st), 0);
	EXPECT_EQ(st, 0x40);
	// The request uses the ordinary frame with its command byte; only the reply has the boot
	// loader's shorter form. The host ACK follows once the status is accepted.
	EXPECT_EQ(L().tx, (std::vector<Bytes>{{0x03, 0x23, 0x23}, {0xCC}}));

	fakelink::reset();
	script({0xCC, 0x04, 0x63, 0x23, 0x40}); // an application frame: one byte too long
	st = 0;
	EXPECT_EQ(TivaCmdGetBootloaderStatus(nullptr, &st), -ENOMEM);
	EXPECT_EQ(st, 0);
	// Only the request went out: a reply of the wrong form is not acknowledged.
	EXPECT_EQ(L().tx.size(), 1u);

	fakelink::reset();
	script({0xCC});
	Bytes block = filled(76);
	EXPECT_EQ(TivaCmdSendDataBlock(nullptr, block.data(), 76), 0);
	Bytes big = filled(253);
	EXPECT_EQ(TivaCmdSendDataBlock(nullptr, big.data(), 253), -ENOMEM);
	// The oversized block adds nothing to the wire, so the count stays at the one accepted block.
	EXPECT_EQ(L().tx.size(), 1u);

	fakelink::reset();
	script({0x33});
	// Commands without a reply frame pass a NAK on as ECOMM, just as the frame layer reports it.
	EXPECT_EQ(TivaCmdReset(nullptr), -ECOMM);
	fakelink::reset();
	script({0xCC});
	EXPECT_EQ(TivaCmdStartBootloader(nullptr), 0);
	EXPECT_EQ(L().tx[0], (Bytes{0x03, 0x53, 0x53}));
}

} // namespace
} // namespace vumotest
