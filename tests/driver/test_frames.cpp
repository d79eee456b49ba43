// The frame layer against the controller's faults, through one memory read (a
// single exchange in the reader's context): results, messages, deadlines, host
// ACKs; the resynchronisation; the SPI set-up checks.
#include <cerrno>
#include <cstring>
#include "fixture.hpp"

namespace vumotest {
namespace {

using K = vsim::FrameFaultKind;

class Frames : public Driver {
protected:
	// Loaded and past the first poll, so later polls do not use the memory command.
	void SetUp() override
	{
		start();
		auto b = run_bursts(1);
		ASSERT_EQ(b.size(), 1u);
		clear_wire();
	}
	long read_word(std::uint32_t *value = nullptr)
	{
		std::vector<std::uint8_t> out;
		long n = read_at("/vumo/tiva/mem/mem", 0x400FE000, 4, &out);
		if (n == 4 && value)
			std::memcpy(value, out.data(), 4);
		return n;
	}
	// Log lines after mark that start with the expected prefixes, in order and
	// without others of the exchange in between.
	static void expect_lines(const std::vector<std::string> &got, const std::vector<std::string> &want)
	{
		ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
		for (std::size_t i = 0; i < want.size(); ++i)
			EXPECT_TRUE(got[i].starts_with(want[i])) << got[i] << " vs " << want[i];
	}
};

struct FrameCase {
	const char *name;
	vsim::FrameFault fault;
	long result;
	std::vector<std::string> lines;
	int host_acks;
};

class FrameFaults : public Frames, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameFaults, ResultMessagesAndHostAck)
{
	const auto &c = GetParam();
	arm(c.fault);
	auto mark = log_mark();
	std::uint32_t v = 0;
	EXPECT_EQ(read_word(&v), c.result);
	if (c.result == 4) {
		EXPECT_EQ(v, vsim::ControllerConfig{}.did0);
	}
	expect_lines(log_since(mark), c.lines);
	auto w = wire();
	int acks = 0;
	for (const auto &m : w)
		acks += m.is_host_ack();
	EXPECT_EQ(acks, c.host_acks);
}

const std::string kSendFailed = "TivaCmdGetAddress - ktiva_send_frame failed: ";
const std::string kRecvFailed = "TivaCmdGetAddress - ktiva_recv_frame failed: ";
const std::string kMemFailed = "mem_read: TivaCmdGetAddress failed ";

INSTANTIATE_TEST_SUITE_P(
	Faults, FrameFaults,
	::testing::Values(
		FrameCase{"none", {K::Garbage, 0x58, 0}, 4, {}, 1},
		FrameCase{"garbage_before_ack", {K::Garbage, 0x58, 9}, 4, {}, 1},
		FrameCase{"nak",
			  {K::Nak, 0x58, 0},
			  -EIO,
			  {"ktiva_wait_ack: received NAK!\n", kSendFailed + "-70!\n", kMemFailed + "(-70)\n"},
			  0},
		FrameCase{"no_ack",
			  {K::NoAck, 0x58, 0},
			  -EIO,
			  {"ktiva_wait_ack: timeout!\n", kSendFailed + "-62!\n", kMemFailed + "(-62)\n"},
			  0},
		FrameCase{"no_reply",
			  {K::NoReply, 0x58, 0},
			  -EIO,
			  {"ktiva_recv_frame: timeout!\n", kRecvFailed + "-62\n", kMemFailed + "(-62)\n"},
			  0},
		FrameCase{"reply_too_long",
			  {K::Long, 0x58, 1},
			  -EIO,
			  {"ktiva_recv_frame: Insufficient buffer length: 4 - need 5!\n", kRecvFailed + "-22\n",
			   kMemFailed + "(-22)\n"},
			  0},
		FrameCase{"reply_short", {K::Short, 0x58, 1}, -EIO, {kRecvFailed + "3\n", kMemFailed + "(-1)\n"}, 0},
		FrameCase{"reply_empty", {K::Short, 0x58, 4}, -EIO, {kRecvFailed + "0\n", kMemFailed + "(-1)\n"}, 0},
		FrameCase{"bad_echo",
			  {K::BadEcho, 0x58, 0},
			  -EIO,
			  {"ktiva_recv_frame: invalid command: 59!\n", kRecvFailed + "-71\n", kMemFailed + "(-71)\n"},
			  0},
		FrameCase{"bad_checksum",
			  {K::BadChecksum, 0x58, 0},
			  -EIO,
			  {"ktiva_recv_frame: checksum err: [l=7, c=0x58], recv: 0x79, calc: 0x78!\n", "18 ", "05 ", "01 ", "02 ", "\n",
			   kRecvFailed + "-71\n", kMemFailed + "(-71)\n"},
			  0}),
	[](const auto &info) { return std::string(info.param.name); });

// Deadlines: 2000 ticks for the ACK counted from the frame, 1000 ticks for the
// reply counted from the ACK, one byte polled per tick.
TEST_F(Frames, AckDeadlineIs2000Ticks)
{
	arm({K::NoAck, 0x58, 0});
	std::uint64_t t0 = tick();
	EXPECT_EQ(read_word(), -EIO);
	auto w = wire();
	auto f = host_frames(w);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0].tick, t0);
	EXPECT_EQ(tick(), f[0].tick + 2000);
	// One read per tick after the frame, the last at the deadline.
	EXPECT_EQ(w.size() - f[0].msg - 1, 2000u);
	EXPECT_EQ(w.back().tick(), f[0].tick + 2000);
}

TEST_F(Frames, ReplyDeadlineIs1000TicksAfterTheAck)
{
	arm({K::NoReply, 0x58, 0});
	EXPECT_EQ(read_word(), -EIO);
	auto w = wire();
	std::size_t ack = w.size();
	for (std::size_t i = 0; i < w.size(); ++i)
		if (w[i].miso.size() == 1 && w[i].miso[0] == 0xCC) {
			ack = i;
			break;
		}
	ASSERT_LT(ack, w.size());
	// The first length byte at once, then one per tick up to the deadline.
	EXPECT_EQ(w.size() - ack - 1, 1000u);
	EXPECT_EQ(w[ack + 1].tick(), w[ack].tick());
	EXPECT_EQ(w.back().tick(), w[ack].tick() + 999);
	EXPECT_EQ(tick(), w[ack].tick() + 1000);
}

// After a failed command the poll drains the link: 256 single-byte reads with a
// 1-tick sleep after every eighth, then one host ACK.
TEST_F(Frames, ReviveDrainsASilentLink)
{
	arm({K::NoReply, 0x5A, 0});
	auto b = run_bursts(1);
	ASSERT_EQ(b.size(), 1u);
	auto w = wire();
	std::size_t h = w.size();
	for (std::size_t i = b[0].first; i <= b[0].last; ++i)
		if (w[i].is_host_ack()) {
			h = i;
			break;
		}
	ASSERT_LT(h, w.size());
	ASSERT_GE(h, 257u);
	std::vector<std::size_t> sleeps;
	for (std::size_t k = 0; k < 256; ++k) {
		const auto &m = w[h - 256 + k];
		EXPECT_EQ(m.mosi.size(), 1u);
		EXPECT_EQ(m.miso, std::vector<std::uint8_t>{0x00});
		if (k + 1 < 256 && w[h - 256 + k + 1].begin_ns - m.begin_ns >= kNsPerTick / 2)
			sleeps.push_back(k);
	}
	std::vector<std::size_t> want;
	for (std::size_t k = 8; k <= 248; k += 8)
		want.push_back(k);
	EXPECT_EQ(sleeps, want);
	EXPECT_LT(w[h].begin_ns - w[h - 1].begin_ns, kNsPerTick / 2);
	EXPECT_EQ(log_count("TivaRevive: loops: 256\n\n"), 1u);
	EXPECT_EQ(log_count("_SysFsWorkProc: TivaCmdGetADC failed: -62 - call TivaRevive\n"), 1u);
}

// A controller whose ACK comes just after the deadline: the resynchronisation
// finds it as the third byte and stops there, without a host ACK of its own.
class FramesLateAck : public Driver {};

TEST_F(FramesLateAck, ReviveStopsAtTheAck)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.controller.ack_delay = 2002;
	start(cfg);
	// Ping and the first identification read each wait out their ACK deadline and
	// are revived; that ends the first cycle.
	run(4100);
	auto f = frames();
	ASSERT_GE(f.size(), 2u);
	EXPECT_EQ(f[0].cmd, 0x20);
	EXPECT_EQ(f[1].cmd, 0x58);
	EXPECT_EQ(f[1].tick, f[0].tick + 2000 + 5);
	EXPECT_EQ(log_count("TivaRevive: loops: 2\n\n"), 2u);
	for (const auto &m : wire())
		EXPECT_FALSE(m.is_host_ack());
}

// The sleeps are interruptible: with a signal pending in the reader, every sleep
// of its exchange ends at once and the exchange takes no tick at all.
struct SignalCase {
	bool pending;
	bool instant;
};

class SignalledReader : public Frames, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalledReader, SleepsEndAtOnce)
{
	if (GetParam().pending)
		user_.raise_signal();
	std::uint64_t t0 = tick();
	EXPECT_EQ(read_word(), 4);
	user_.clear_signal();
	if (GetParam().instant)
		EXPECT_EQ(tick(), t0);
	else
		EXPECT_GT(tick(), t0 + 1);
}

INSTANTIATE_TEST_SUITE_P(Signal, SignalledReader, ::testing::Values(SignalCase{false, false}, SignalCase{true, true}));

// The channel set-up: every setting is written and read back exactly.
struct SetupCase {
	const char *name;
	std::function<void(vsim::Faults &)> fault;
	std::vector<std::string> lines;
};

class SpiSetup : public Frames, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SpiSetup, FailureMakesTheAccessFailWithEIO)
{
	const auto &c = GetParam();
	with_board([&](vsim::Board &b) { c.fault(b.faults()); });
	auto mark = log_mark();
	EXPECT_EQ(read_word(), -EIO);
	expect_lines(log_since(mark), c.lines);
}

using R = vsim::SpiRequest;

INSTANTIATE_TEST_SUITE_P(
	Settings, SpiSetup,
	::testing::Values(
		SetupCase{"mode_reads_back_wrong", [](vsim::Faults &f) { f.readback_mode = 0x07; },
			  {"KSpiInit: Invalid mode!\n", "mem_read: KSpiInit failed\n"}},
		SetupCase{"bits_read_back_wrong", [](vsim::Faults &f) { f.readback_bits = 16; },
			  {"KSpiInit: Invalid bits per word!\n", "mem_read: KSpiInit failed\n"}},
		SetupCase{"speed_reads_back_999kHz", [](vsim::Faults &f) { f.readback_speed = 999000; },
			  {"KSpiInit: Invalid max. speed!\n", "mem_read: KSpiInit failed\n"}},
		SetupCase{"write_mode_fails", [](vsim::Faults &f) { f.ioctl_errno[R::WrMode] = EIO; },
			  {"kspi_write_mode: kf_ioctl failed: -5\n", "KSpiInit: kspi_write_mode failed!\n",
			   "mem_read: KSpiInit failed\n"}},
		SetupCase{"read_mode_fails", [](vsim::Faults &f) { f.ioctl_errno[R::RdMode] = EIO; },
			  {"kspi_read_mode: kf_ioctl failed: -5\n", "KSpiInit: kspi_read_mode failed!\n",
			   "mem_read: KSpiInit failed\n"}},
		SetupCase{"write_bits_fails", [](vsim::Faults &f) { f.ioctl_errno[R::WrBits] = EINVAL; },
			  {"kspi_write_bits_per_word: kf_ioctl failed: -22\n", "KSpiInit: kspi_write_bits_per_word failed!\n",
			   "mem_read: KSpiInit failed\n"}},
		SetupCase{"read_bits_fails", [](vsim::Faults &f) { f.ioctl_errno[R::RdBits] = EIO; },
			  {"kspi_read_bits_per_word: kf_ioctl failed: -5\n", "KSpiInit: kspi_read_bits_per_word failed!\n",
			   "mem_read: KSpiInit failed\n"}},
		SetupCase{"write_speed_fails", [](vsim::Faults &f) { f.ioctl_errno[R::WrSpeed] = EIO; },
			  {"kspi_write_max_speed_hz: kf_ioctl failed: -5\n", "KSpiInit: kspi_write_max_speed_hz failed!\n",
			   "mem_read: KSpiInit failed\n"}},
		SetupCase{"read_speed_fails", [](vsim::Faults &f) { f.ioctl_errno[R::RdSpeed] = EIO; },
			  {"kspi_read_max_speed_hz: kf_ioctl failed: -5\n", "KSpiInit: kspi_read_max_speed_hz failed!\n",
			   "mem_read: KSpiInit failed\n"}},
		SetupCase{"transfer_fails", [](vsim::Faults &f) { f.ioctl_errno[R::Message] = EIO; },
			  {"kspi_tx failed: -5\n", "TivaCmdGetAddress - ktiva_send_frame failed: -5!\n",
			   "mem_read: TivaCmdGetAddress failed (-5)\n"}}),
	[](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vumotest
