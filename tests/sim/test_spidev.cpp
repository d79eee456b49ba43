// The spidev node through the emulated kernel: settings, messages, the address
// limit, chip select, wire time on the virtual clock, and the node's faults.
#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "linux/err.h"
#include "linux/fs.h"
#include "linux/spi/spidev.h"
#include "linux/uaccess.h"
#include "sched.hpp"
#include "vk/faults.hpp"
#include "vk/kernel.hpp"
#include "vsim/board.hpp"
#include "vsim/controller.hpp"
#include "vsim/faults.hpp"
#include "vsim/spi_slave.hpp"
#include "vsim/spidev.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps what the node did to the slave: "S" select, "D" deselect, bytes in hex.
class Recorder final : public vsim::SpiSlave {
public:
	// The reply is the incoming byte plus one, so a test can tell from a received byte which sent
	// byte it was clocked in with. 0xFF wraps to 0x00.
	std::uint8_t transfer(std::uint8_t mosi) override
	{
		char b[4];
		std::snprintf(b, sizeof b, "%02X", mosi);
		events += b;
		return static_cast<std::uint8_t>(mosi + 1);
	}
	void select() override { events += "S"; }
	void deselect() override { events += "D"; }
	// Leaves no mark in events, so the expected strings hold only selects, deselects and bytes.
	void reset() override {}
	std::string events;
};

class Spidev : public ::testing::Test {
protected:
	// Runs f while e holds the calling thread inside proc, and hands back f's result. The entry
	// lasts exactly as long as this scope, so kernel calls such as filp_open belong within f.
	template <class F>
	auto in_kernel(F f)
	{
		vk::detail::ProcessEntry e(proc);
		return f();
	}

	// Opens the node, runs f with the file under KERNEL_DS (or not), closes.
	template <class F>
	void with_file(F f, bool kernel_ds = true)
	{
		in_kernel([&] {
			file *fp = filp_open(vsim::kSpidevPath.data(), O_RDWR, 0);
			EXPECT_FALSE(IS_ERR(fp));
			// The lambda returns a value, so an ASSERT macro, which returns void, can't be used
			// here. The explicit return keeps f from running on an error pointer.
			if (IS_ERR(fp))
				return 0;
			const mm_segment_t old = get_fs();
			if (kernel_ds)
				set_fs(KERNEL_DS);
			// An ASSERT that fails inside f returns from f alone. The address limit is still
			// restored and the file still closed, and the test body carries on after with_file.
			f(fp);
			set_fs(old);
			filp_close(fp, nullptr);
			return 0;
		});
	}

	// Calls the node's handler directly, so failures come back as negative errno values and not
	// through errno.
	static long ioctl(file *f, unsigned int req, const void *arg)
	{
		return f->f_op->unlocked_ioctl(f, req, reinterpret_cast<unsigned long>(arg));
	}

	// Value-initialising the record leaves speed_hz, delay_usecs and cs_change at zero unless a
	// test sets them. Only the addresses are stored, so both buffers must stay alive and unmoved
	// until the request returns.
	static spi_ioc_transfer xfer(const void *tx, void *rx, std::uint32_t len)
	{
		spi_ioc_transfer t{};
		t.tx_buf = reinterpret_cast<std::uintptr_t>(tx);
		t.rx_buf = reinterpret_cast<std::uintptr_t>(rx);
		t.len = len;
		return t;
	}

	// Declared before proc, and in the base of the fixtures that own a board, so the kernel is
	// constructed first and destroyed last.
	vk::Kernel kernel;
	vk::Process proc{"spitest", 321};
};

class OnBoard : public Spidev {
protected:
	// Members are initialised before the constructor body runs, so board is complete here although
	// it is declared below.
	OnBoard() { board.attach_spidev(); }
	vsim::Board board{vsim::BoardConfig::defaults(), vsim::kernel_clock()};
};

TEST_F(OnBoard, SettingsReadBackWhatWasWritten)
{
	with_file([&](file *f) {
		std::uint8_t mode = 3, bits = 8;
		std::uint32_t speed = 1000000;
		EXPECT_EQ(ioctl(f, SPI_IOC_WR_MODE, &mode), 0);
		EXPECT_EQ(ioctl(f, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);
		EXPECT_EQ(ioctl(f, SPI_IOC_WR_MAX_SPEED_HZ, &speed), 0);
		// Cleared so that the values checked below can only have come from the read requests.
		mode = bits = 0;
		speed = 0;
		EXPECT_EQ(ioctl(f, SPI_IOC_RD_MODE, &mode), 0);
		EXPECT_EQ(ioctl(f, SPI_IOC_RD_BITS_PER_WORD, &bits), 0);
		EXPECT_EQ(ioctl(f, SPI_IOC_RD_MAX_SPEED_HZ, &speed), 0);
		EXPECT_EQ(mode, 3);
		EXPECT_EQ(bits, 8);
		EXPECT_EQ(speed, 1000000u);
	});
	// Checks the model's own state too, so a node that merely echoed values back through the
	// requests would not be enough.
	EXPECT_EQ(board.spidev()->settings().mode, 3);
}

TEST_F(OnBoard, BitsPerWordZeroMeansEight)
{
	with_file([&](file *f) {
		// Starts from 16 so that reading 8 at the end proves the write of zero changed the
		// setting, and did not just leave the default in place.
		std::uint8_t bits = 16;
		ASSERT_EQ(ioctl(f, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);
		bits = 0;
		EXPECT_EQ(ioctl(f, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);
		// Neither 0 nor 8, so a read that stored nothing would be noticed.
		bits = 0xFF;
		EXPECT_EQ(ioctl(f, SPI_IOC_RD_BITS_PER_WORD, &bits), 0);
		EXPECT_EQ(bits, 8);
	});
}

// One request the node must turn down: the argument it is given and the negative errno expected
// back.
struct Refusal {
	const char *name;
	unsigned int request;
	std::uint32_t value;
	long result;
};

// googletest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class Refusals : public OnBoard, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, LeaveTheSettings)
{
	with_file([&](file *f) {
		std::uint32_t v = GetParam().value; // little-endian: a u8 request sees the low byte
		EXPECT_EQ(ioctl(f, GetParam().request, &v), GetParam().result);
	});
	// Nothing was set successfully on this new board, so mode 0 and 8 bits are the starting
	// values, which a refused request must leave as they were.
	const auto s = board.spidev()->settings();
	EXPECT_EQ(s.mode, 0);
	EXPECT_EQ(s.bits_per_word, 8);
}

// The rows vary one thing at a time where they can. 0x1000 has a zero low byte, so only the 32-bit
// mode request can see it; 33 bytes is one more than a 32-byte record; and the read-direction
// message has a valid size, so its direction alone is at fault.
INSTANTIATE_TEST_SUITE_P(
	Spidev, Refusals,
	::testing::Values(Refusal{"lsb_first_not_supported", SPI_IOC_WR_MODE, SPI_LSB_FIRST, -EINVAL},
			  Refusal{"loop_not_supported", SPI_IOC_WR_MODE, SPI_LOOP, -EINVAL},
			  Refusal{"mode32_beyond_mask", SPI_IOC_WR_MODE32, 0x1000, -EINVAL},
			  Refusal{"bits_33", SPI_IOC_WR_BITS_PER_WORD, 33, -EINVAL},
			  Refusal{"unknown_nr", _IOR(SPI_IOC_MAGIC, 9, __u8), 0, -ENOTTY},
			  Refusal{"other_type", _IOR('x', 1, __u8), 0, -ENOTTY},
			  Refusal{"message_size_not_records", _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, 33), 0, -EINVAL},
			  Refusal{"message_read_direction", _IOC(_IOC_READ, SPI_IOC_MAGIC, 0, 32), 0, -ENOTTY}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(OnBoard, EveryRequestNeedsKernelDs)
{
	with_file(
		[&](file *f) {
			std::uint8_t b = 3;
			std::uint32_t w = 1000000;
			const Bytes tx{0x03, 0x20, 0x20};
			// A well-formed message, so the address limit is the only reason left for it to fail.
			spi_ioc_transfer t = xfer(tx.data(), nullptr, 3);
			EXPECT_EQ(ioctl(f, SPI_IOC_WR_MODE, &b), -EFAULT);
			EXPECT_EQ(ioctl(f, SPI_IOC_RD_MODE, &b), -EFAULT);
			EXPECT_EQ(ioctl(f, SPI_IOC_WR_BITS_PER_WORD, &b), -EFAULT);
			EXPECT_EQ(ioctl(f, SPI_IOC_RD_BITS_PER_WORD, &b), -EFAULT);
			EXPECT_EQ(ioctl(f, SPI_IOC_WR_MAX_SPEED_HZ, &w), -EFAULT);
			EXPECT_EQ(ioctl(f, SPI_IOC_RD_MAX_SPEED_HZ, &w), -EFAULT);
			EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &t), -EFAULT);
		},
		false);
	EXPECT_TRUE(board.controller().idle()) << "nothing reached the wire";
}

TEST_F(OnBoard, PingOverTheWireCostsWireTime)
{
	with_file([&](file *f) {
		std::uint32_t speed = 1000000;
		ASSERT_EQ(ioctl(f, SPI_IOC_WR_MAX_SPEED_HZ, &speed), 0);
		const Bytes ping{0x03, 0x20, 0x20};
		// The clock is virtual, so the elapsed time can be compared exactly: 3 bytes of 8 bits at
		// 1000 ns per bit give 24000 ns.
		const std::uint64_t t0 = vk::now_ns();
		spi_ioc_transfer t = xfer(ping.data(), nullptr, 3);
		EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &t), 3);
		EXPECT_EQ(vk::now_ns() - t0, 24000u) << "8 us per byte at 1 MHz";

		// Polls with no transmit buffer: zeros go out, 0x00 then the ACK come back.
		Bytes got;
		for (int i = 0; i < 2; i++) {
			// Prefilled with a value that neither poll should return, so the expected 0x00 must
			// really have been written by the node.
			std::uint8_t b = 0x55;
			spi_ioc_transfer r = xfer(nullptr, &b, 1);
			EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &r), 1);
			got.push_back(b);
		}
		EXPECT_EQ(got, (Bytes{0x00, 0xCC}));

		// The transfer's own speed and delay count instead.
		const std::uint64_t t1 = vk::now_ns();
		std::uint8_t z[4] = {};
		spi_ioc_transfer slow = xfer(z, nullptr, 4);
		slow.speed_hz = 500000;
		slow.delay_usecs = 10;
		EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &slow), 4);
		// At 500 kHz a bit takes 2000 ns and a byte 16000 ns, so four bytes take 64000 ns. The 10
		// us delay brings the total to 74000 ns, although the node's own speed is still 1 MHz.
		EXPECT_EQ(vk::now_ns() - t1, 4u * 16000 + 10000);
	});
}

TEST_F(OnBoard, MessagesAreBoundedByTheBuffer)
{
	with_file([&](file *f) {
		// One byte longer than the limit, so even the refused length describes memory that exists.
		std::vector<std::uint8_t> big(4097, 0);
		spi_ioc_transfer t = xfer(big.data(), nullptr, 4097);
		EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &t), -EMSGSIZE);
		t.len = 4096;
		EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &t), 4096);
		EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(0), nullptr), 0) << "no records, nothing to do";

		// The transmit and the receive lengths are bounded apart, each by the buffer.
		std::vector<std::uint8_t> in(4097, 0);
		struct Case {
			const char *what;
			std::uint32_t tx_len, rx_len;
			long result;
		} cases[] = {
			{"3000 out, then 3000 in", 3000, 3000, 6000},
			{"4096 out, then 4096 in", 4096, 4096, 8192},
			{"3000 out, then 1097 in", 3000, 1097, 4097},
			{"receive lengths over the buffer", 1, 4097, -EMSGSIZE},
		};
		// The result is the sum of the transfer lengths, while the limit applies to each
		// direction. 3000 out and 1097 in gives 4097 and passes, since neither side exceeds 4096;
		// 1 out and 4097 in fails on the receive side alone.
		for (const auto &c : cases) {
			spi_ioc_transfer two[2] = {xfer(big.data(), nullptr, c.tx_len), xfer(nullptr, in.data(), c.rx_len)};
			EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(2), two), c.result) << c.what;
		}
		// 2048 + 2049 = 4097 bytes in each direction, one over the limit, though each transfer
		// would fit by itself.
		spi_ioc_transfer both[2] = {xfer(big.data(), in.data(), 2048), xfer(big.data(), in.data(), 2049)};
		EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(2), both), -EMSGSIZE) << "full duplex counts on both sides";
	});
}

TEST_F(OnBoard, ReadBackFaults)
{
	// Takes several fault commands in one write, one per line.
	ASSERT_EQ(board.control_write("fault", "readback mode 7\nreadback bits 16\nreadback speed 999000"), 0);
	with_file([&](file *f) {
		std::uint8_t mode = 3, bits = 8;
		std::uint32_t speed = 1000000;
		// The write itself still succeeds; only the value read back differs. mode goes in as 3 and
		// is overwritten with 7 by the next request.
		EXPECT_EQ(ioctl(f, SPI_IOC_WR_MODE, &mode), 0);
		EXPECT_EQ(ioctl(f, SPI_IOC_RD_MODE, &mode), 0);
		EXPECT_EQ(ioctl(f, SPI_IOC_RD_BITS_PER_WORD, &bits), 0);
		EXPECT_EQ(ioctl(f, SPI_IOC_WR_MAX_SPEED_HZ, &speed), 0);
		EXPECT_EQ(ioctl(f, SPI_IOC_RD_MAX_SPEED_HZ, &speed), 0);
		EXPECT_EQ(mode, 7);
		EXPECT_EQ(bits, 16);
		EXPECT_EQ(speed, 999000u);
	});
}

// Pairs a fault command with the request it should break. The errno in the command may be a name
// or a number: "ioctl rd_mode 22" is expected to give -EINVAL.
struct FailingRequest {
	const char *fault;
	unsigned int request;
	long result;
};

void PrintTo(const FailingRequest &c, std::ostream *os) { *os << c.fault; }

class FailingRequests : public OnBoard, public ::testing::WithParamInterface<FailingRequest> {};

TEST_P(FailingRequests, FailWithTheGivenErrno)
{
	ASSERT_EQ(board.control_write("fault", GetParam().fault), 0);
	with_file([&](file *f) {
		// 32 zero bytes, enough for one transfer record as well as for the u8 and u32 settings, so
		// one buffer serves each request in the table.
		std::uint32_t buf[8] = {};
		EXPECT_EQ(ioctl(f, GetParam().request, buf), GetParam().result);
	});
}

INSTANTIATE_TEST_SUITE_P(Spidev, FailingRequests,
			 ::testing::Values(FailingRequest{"ioctl wr_mode EIO", SPI_IOC_WR_MODE, -EIO},
					   FailingRequest{"ioctl rd_mode 22", SPI_IOC_RD_MODE, -EINVAL},
					   FailingRequest{"ioctl wr_bits EBUSY", SPI_IOC_WR_BITS_PER_WORD, -EBUSY},
					   FailingRequest{"ioctl rd_bits EIO", SPI_IOC_RD_BITS_PER_WORD, -EIO},
					   FailingRequest{"ioctl wr_speed EIO", SPI_IOC_WR_MAX_SPEED_HZ, -EIO},
					   FailingRequest{"ioctl rd_speed ETIMEDOUT", SPI_IOC_RD_MAX_SPEED_HZ, -ETIMEDOUT},
					   FailingRequest{"ioctl message EIO", SPI_IOC_MESSAGE(1), -EIO}),
			 [](const auto &info) { return simtest::case_name(info.index, info.param.fault); });

TEST_F(OnBoard, KernelFaultInjectionAtTheRequests)
{
	// Armed for the second hit of this point: the first message passes, the second returns
	// -ENOMEM, and the third shows that the fault does not repeat.
	vk::faults::fail_nth("SPI_IOC_MESSAGE", 2, -ENOMEM);
	with_file([&](file *f) {
		std::uint8_t b = 0;
		spi_ioc_transfer t = xfer(nullptr, &b, 1);
		EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &t), 1);
		EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &t), -ENOMEM);
		EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &t), 1);
	});
	// Clears the injected faults so that none is left armed after this test.
	vk::faults::clear();
}

// Arms one point at a time and sends the matching request twice. A request that reached a
// neighbour's point, such as WR_MODE instead of WR_MODE32, would succeed on the first call and
// fail the check.
TEST_F(OnBoard, EachSettingsRequestReachesItsOwnFaultPoint)
{
	struct Case {
		unsigned int request;
		const char *point;
	} cases[] = {
		{SPI_IOC_WR_MODE, "SPI_IOC_WR_MODE"},
		{SPI_IOC_RD_MODE, "SPI_IOC_RD_MODE"},
		{SPI_IOC_WR_MODE32, "SPI_IOC_WR_MODE32"},
		{SPI_IOC_RD_MODE32, "SPI_IOC_RD_MODE32"},
		{SPI_IOC_WR_LSB_FIRST, "SPI_IOC_WR_LSB_FIRST"},
		{SPI_IOC_RD_LSB_FIRST, "SPI_IOC_RD_LSB_FIRST"},
		{SPI_IOC_WR_BITS_PER_WORD, "SPI_IOC_WR_BITS_PER_WORD"},
		{SPI_IOC_RD_BITS_PER_WORD, "SPI_IOC_RD_BITS_PER_WORD"},
		{SPI_IOC_WR_MAX_SPEED_HZ, "SPI_IOC_WR_MAX_SPEED_HZ"},
		{SPI_IOC_RD_MAX_SPEED_HZ, "SPI_IOC_RD_MAX_SPEED_HZ"},
	};
	with_file([&](file *f) {
		for (const auto &c : cases) {
			vk::faults::fail_nth(c.point, 1, -ENOMEM);
			// Zero is a value that each write request here accepts, and 32 bits leave room for the
			// wider reads, so the second call can be expected to return 0.
			std::uint32_t v = 0;
			EXPECT_EQ(ioctl(f, c.request, &v), -ENOMEM) << c.point;
			EXPECT_EQ(ioctl(f, c.request, &v), 0) << c.point << ", once";
		}
	});
	vk::faults::clear();
}

// Makes the node vanish in two ways, by fault command and by remove_node. Both must give -ENOENT
// on open, and both must be reversible.
TEST_F(OnBoard, MissingNode)
{
	ASSERT_EQ(board.control_write("fault", "nodev"), 0);
	// Opens directly because with_file treats a failed open as a test failure.
	in_kernel([&] {
		EXPECT_EQ(PTR_ERR(filp_open(vsim::kSpidevPath.data(), O_RDWR, 0)), -ENOENT);
		return 0;
	});
	ASSERT_EQ(board.control_write("fault", "clear nodev"), 0);
	// The empty body is enough: with_file itself checks that the open succeeds.
	with_file([](file *) {});

	board.spidev()->remove_node();
	EXPECT_FALSE(board.spidev()->node_present());
	in_kernel([&] {
		EXPECT_EQ(PTR_ERR(filp_open(vsim::kSpidevPath.data(), O_RDWR, 0)), -ENOENT);
		return 0;
	});
	board.spidev()->restore_node();
	with_file([](file *) {});
}

// Control files are written and read in one thread while messages run in another. Only the byte
// counts are checked, because the received contents depend on how the two threads interleave.
TEST_F(OnBoard, ControlFilesFromAnotherThreadWhileTheWireRuns)
{
	std::atomic<bool> stop{false};
	std::thread fuse([&] {
		for (int i = 0; !stop; i++) {
			board.control_write("adc_raw", i % 2 ? "1 2 3 4 5 6" : "6 5 4 3 2 1");
			(void)board.control_read("rtc_time");
			(void)board.control_read("fault");
			board.control_write("fault", "garbage 0x5A 1");
		}
	});
	with_file([&](file *f) {
		for (int round = 0; round < 200; round++) {
			const Bytes adc{0x03, 0x5A, 0x5A};
			spi_ioc_transfer t = xfer(adc.data(), nullptr, 3);
			ASSERT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &t), 3);
			// Read out ACK, reply and hand back the host ACK (or get back in step).
			std::uint8_t rx[40] = {};
			spi_ioc_transfer r = xfer(nullptr, rx, sizeof rx);
			ASSERT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &r), 40);
			const std::uint8_t ack = 0xCC;
			spi_ioc_transfer a = xfer(&ack, nullptr, 1);
			ASSERT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &a), 1);
		}
	});
	// Reached even if an ASSERT in the lambda fails, since that leaves only the lambda. The join
	// must come before fuse is destroyed, as destroying a joinable thread terminates the program,
	// and before board goes away, which the thread uses by reference.
	stop = true;
	fuse.join();
}

struct CsCase {
	const char *name;
	std::vector<std::uint8_t> cs_change; // one per transfer of one byte each
	const char *events;		     // after two such messages
};

void PrintTo(const CsCase &c, std::ostream *os) { *os << c.name; }

// Has no board: the node is built straight on a Recorder, so the exact order of selects, bytes and
// deselects can be compared.
class ChipSelect : public Spidev, public ::testing::WithParamInterface<CsCase> {
protected:
	Recorder rec;
	vk::Mutex lock;
	vsim::Faults faults;
};

TEST_P(ChipSelect, FollowsTheTransfersCsChange)
{
	// Local to the test body, so the node is destroyed before the fixture's rec, lock and faults
	// that it was given.
	vsim::Spidev dev(std::string(vsim::kSpidevPath), rec, lock, faults);
	with_file([&](file *f) {
		// Two messages are sent because a select line left asserted by the first only shows in how
		// the second one starts. The bytes are 0x10, 0x11 in the first and 0x20, 0x21 in the
		// second.
		for (int m = 0; m < 2; m++) {
			std::vector<spi_ioc_transfer> t;
			std::vector<std::uint8_t> bytes;
			for (std::size_t i = 0; i < GetParam().cs_change.size(); i++)
				bytes.push_back(static_cast<std::uint8_t>(0x10 * (m + 1) + i));
			// A separate loop, because xfer stores the address of each byte and a push_back into
			// bytes could still move them.
			for (std::size_t i = 0; i < bytes.size(); i++) {
				t.push_back(xfer(&bytes[i], nullptr, 1));
				t.back().cs_change = GetParam().cs_change[i];
			}
			// The record count is known only at run time, so the extra records are added to the
			// size field of a one-record request. Two transfers add 1 * 32, for a size of 64
			// bytes.
			EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1) + (static_cast<unsigned>(t.size() - 1) * 32 << _IOC_SIZESHIFT),
					t.data()),
				  static_cast<long>(t.size()));
		}
	});
	EXPECT_EQ(rec.events, GetParam().events);
}

// cs_change on a transfer that isn't the last pulses the select line: {1, 0} gives S10D, then
// S11D. On the last transfer it keeps the slave selected, so {0, 1} shows one S, no D, and a
// second message that begins without a new select.
INSTANTIATE_TEST_SUITE_P(Spidev, ChipSelect,
			 ::testing::Values(CsCase{"one_transfer", {0}, "S10DS20D"},
					   CsCase{"two_transfers_held", {0, 0}, "S1011DS2021D"},
					   CsCase{"pulse_between", {1, 0}, "S10DS11DS20DS21D"},
					   CsCase{"left_asserted", {0, 1}, "S10112021"}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(Spidev, FullDuplexBytesComeBackInPlace)
{
	Recorder rec;
	vk::Mutex lock;
	vsim::Faults faults;
	vsim::Spidev dev(std::string(vsim::kSpidevPath), rec, lock, faults);
	with_file([&](file *f) {
		const Bytes tx{1, 2, 3};
		Bytes rx(3, 0);
		spi_ioc_transfer t = xfer(tx.data(), rx.data(), 3);
		EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &t), 3);
		EXPECT_EQ(rx, (Bytes{2, 3, 4}));
	});
}

// Short messages are copied in and out by size class (1-3, 4-8, longer): every
// length up to past the classes' edges, with guard bytes either side.
TEST_F(Spidev, EveryLengthIsCopiedExactly)
{
	Recorder rec;
	vk::Mutex lock;
	vsim::Faults faults;
	vsim::Spidev dev(std::string(vsim::kSpidevPath), rec, lock, faults);
	with_file([&](file *f) {
		for (std::uint32_t len = 1; len <= 20; len++) {
			// Index 0 and index len + 1 are the guards, and the transfer uses what lies between.
			// The replies run from 0x22 to 0x35 at most, so none can be mistaken for the 0xEE
			// fill.
			Bytes tx(len + 2), rx(len + 2, 0xEE);
			for (std::uint32_t i = 0; i < len + 2; i++)
				tx[i] = static_cast<std::uint8_t>(0x20 + i);
			spi_ioc_transfer t = xfer(&tx[1], &rx[1], len);
			// One recorder serves all the lengths, so the previous message's events must go first.
			rec.events.clear();
			EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &t), static_cast<long>(len));
			// Built from the guard fill, with only the middle replaced, so a single comparison
			// covers both the data and any write outside it.
			Bytes want(len + 2, 0xEE);
			std::string sent = "S";
			for (std::uint32_t i = 1; i <= len; i++) {
				want[i] = static_cast<std::uint8_t>(tx[i] + 1);
				char b[3];
				std::snprintf(b, sizeof b, "%02X", tx[i]);
				sent += b;
			}
			EXPECT_EQ(rx, want) << "length " << len;
			EXPECT_EQ(rec.events, sent + "D") << "length " << len;
		}
	});
}

TEST_F(Spidev, TransfersWithoutATransmitBufferSendZeros)
{
	struct Case {
		const char *what;
		std::uint32_t len;
		bool rx;
	} cases[] = {
		{"one byte in", 1, true},
		{"a whole buffer in", 4096, true},
		{"longer than a buffer, nothing kept", 5000, false},
	};
	// Each case gets a new recorder and node, so its events start empty.
	for (const auto &c : cases) {
		Recorder rec;
		vk::Mutex lock;
		vsim::Faults faults;
		vsim::Spidev dev(std::string(vsim::kSpidevPath), rec, lock, faults);
		Bytes rx(c.len, 0x55);
		with_file([&](file *f) {
			// 5000 bytes are accepted although the buffer limit is 4096, because with neither a
			// transmit nor a receive buffer they count towards neither total.
			spi_ioc_transfer t = xfer(nullptr, c.rx ? rx.data() : nullptr, c.len);
			EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1), &t), static_cast<long>(c.len)) << c.what;
		});
		std::string zeros;
		for (std::uint32_t i = 0; i < c.len; i++)
			zeros += "00";
		EXPECT_EQ(rec.events, "S" + zeros + "D") << c.what;
		// The recorder answers each 0x00 with 0x01. Without a receive buffer, rx must keep its
		// 0x55 fill.
		EXPECT_EQ(rx, Bytes(c.len, c.rx ? 0x01 : 0x55)) << c.what;
	}
}

TEST_F(Spidev, MoreTransfersThanTheStackHoldsKeepTheirOrder)
{
	Recorder rec;
	vk::Mutex lock;
	vsim::Faults faults;
	vsim::Spidev dev(std::string(vsim::kSpidevPath), rec, lock, faults);
	with_file([&](file *f) {
		// Eleven transfers of two bytes, the even ones without a receive buffer.
		Bytes tx, rx(22, 0);
		std::vector<spi_ioc_transfer> t;
		for (std::uint8_t i = 0; i < 11; i++) {
			// The high digit names the transfer and the low one the byte within it: transfer 3
			// sends 0x30, 0x31 and transfer 10 sends 0xA0, 0xA1. A swapped or lost transfer is
			// therefore visible.
			tx.push_back(static_cast<std::uint8_t>(0x10 * i));
			tx.push_back(static_cast<std::uint8_t>(0x10 * i + 1));
		}
		// Runs after tx is complete, since growing tx could move the bytes these records point to.
		for (std::size_t i = 0; i < 11; i++)
			t.push_back(xfer(&tx[2 * i], i % 2 ? &rx[2 * i] : nullptr, 2));
		// Ten records on top of the one in the macro make 11 * 32 = 352 bytes of records. The
		// result counts data bytes, 11 * 2 = 22.
		EXPECT_EQ(ioctl(f, SPI_IOC_MESSAGE(1) + (10u * 32 << _IOC_SIZESHIFT), t.data()), 22);
		// i / 2 is the transfer number. Byte 7 belongs to transfer 3, which has a receive buffer,
		// so 0x31 comes back as 0x32; byte 4 belongs to transfer 2, which has none, so it stays 0.
		for (std::size_t i = 0; i < 22; i++)
			EXPECT_EQ(rx[i], (i / 2) % 2 ? tx[i] + 1 : 0) << "byte " << i;
	});
	std::string want = "S";
	for (int i = 0; i < 22; i++) {
		char b[3];
		// Rebuilds the sent bytes from the index alone: i = 7 gives 0x10 * 3 + 1 = 0x31. The
		// single S and D around them show that the message went out under one select.
		std::snprintf(b, sizeof b, "%02X", 0x10 * (i / 2) + i % 2);
		want += b;
	}
	EXPECT_EQ(rec.events, want + "D");
}

} // namespace
