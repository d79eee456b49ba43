// Kernel file access, the locks and sleeps, and the SPI channel (kfile, ksync,
// kspi compiled as in the module) against recording fakes of the kernel.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include "fake_kernel.hpp"

namespace vumotest {
namespace {

using fakekernel::state;
using Lines = std::vector<std::string>;
// An all-ones limit lets every address pass, so kernel buffers are accepted. The tests expect it
// in force while a file operation runs and kUserDs back in place once the call returns.
constexpr unsigned long kKernelDs = ~0UL;
constexpr unsigned long kUserDs = 0xBF000000UL;

class KernelFile : public ::testing::Test {
protected:
	// The fake's state is shared by all tests, so a left-over error code, lock line or request
	// would show up in the next one.
	void SetUp() override { fakekernel::reset(); }
};

TEST_F(KernelFile, OpenRunsWithTheKernelLimitAndRestoresIt)
{
	EXPECT_EQ(kf_open("/dev/spidev1.0", O_RDWR, 0), &state().dev);
	EXPECT_EQ(state().open_fs, std::vector<unsigned long>{kKernelDs});
	EXPECT_EQ(state().fs.seg, kUserDs);
	EXPECT_EQ(state().open_flags, O_RDWR);
	EXPECT_EQ(state().open_mode, 0);
}

TEST_F(KernelFile, AnyOpenErrorBecomesNull)
{
	// The kernel reports a failed open as an error code inside the pointer, so a caller testing
	// for null alone would take it for a file. The limit is checked in each round because the
	// error path has to restore it too.
	for (int e : {-ENOENT, -EACCES, -ENOMEM}) {
		state().open_error = e;
		EXPECT_EQ(kf_open("/dev/spidev1.0", O_RDWR, 0), nullptr);
		EXPECT_EQ(state().fs.seg, kUserDs);
	}
}

TEST_F(KernelFile, LockedOpenHoldsTheSpiMutexUntilClose)
{
	// The lock log writes "+" for a take and "-" for a release. The mutex stays held when the call
	// returns, so each successful locked open needs its kf_close.
	struct file *f = kf_open_locked("/dev/spidev1.0", O_RDWR, 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(state().locks, (Lines{"+g_mtxSPI"}));
	kf_close(f);
	EXPECT_EQ(state().locks, (Lines{"+g_mtxSPI", "-g_mtxSPI"}));
	EXPECT_EQ(state().closes, std::vector<fl_owner_t>{nullptr});
}

TEST_F(KernelFile, FailedLockedOpenGivesTheMutexBackAtOnce)
{
	state().open_error = -ENOENT;
	EXPECT_EQ(kf_open_locked("/dev/spidev1.0", O_RDWR, 0), nullptr);
	EXPECT_EQ(state().locks, (Lines{"+g_mtxSPI", "-g_mtxSPI"}));
	// Nothing is counted: closing null and closing a plainly opened file keep the mutex alone.
	kf_close(nullptr);
	// A plain open takes no mutex, so kf_close has to tell the two kinds of file apart. An
	// unconditional unlock would add a third line here.
	kf_close(kf_open("/dev/spidev1.0", O_RDWR, 0));
	EXPECT_EQ(state().locks.size(), 2u);
	state().open_error = 0;
	// A locked open after the failed one must still pair up: two new lines, four in all.
	kf_close(kf_open_locked("/dev/spidev1.0", O_RDWR, 0));
	EXPECT_EQ(state().locks, (Lines{"+g_mtxSPI", "-g_mtxSPI", "+g_mtxSPI", "-g_mtxSPI"}));
}

TEST_F(KernelFile, ReadWriteWithTheKernelLimit)
{
	char buf[8] = {};
	EXPECT_EQ(kf_read(&state().dev, 100, buf, 8), 8);
	EXPECT_EQ(kf_write(&state().dev, 100, buf, 4), 4);
	EXPECT_EQ(state().rw_fs, (std::vector<unsigned long>{kKernelDs, kKernelDs}));
	EXPECT_EQ(state().fs.seg, kUserDs);
}

TEST_F(KernelFile, SyncIsAFullSyncAndAlwaysSucceeds)
{
	EXPECT_EQ(kf_sync(&state().dev), 0);
	// A datasync of 0 flushes the file's metadata as well as its data.
	EXPECT_EQ(state().fsync_datasync, std::vector<int>{0});
}

// The two flags take away part of the device before the call. driver_result is what the fake's
// handler returns, result what kf_ioctl must make of it.
struct IoctlCase {
	const char *name;
	bool no_fops;
	bool no_ioctl;
	long driver_result;
	long result;
};

class KernelIoctl : public KernelFile, public ::testing::WithParamInterface<IoctlCase> {};

TEST_P(KernelIoctl, ResultAndLimit)
{
	const auto &c = GetParam();
	if (c.no_ioctl)
		state().fops.unlocked_ioctl = nullptr;
	if (c.no_fops)
		state().dev.f_op = nullptr;
	state().results[SPI_IOC_RD_MODE] = c.driver_result;
	std::uint8_t mode = 0;
	EXPECT_EQ(kf_ioctl(&state().dev, SPI_IOC_RD_MODE, reinterpret_cast<unsigned long>(&mode)), c.result);
	EXPECT_EQ(state().fs.seg, kUserDs);
	// Without a handler no request is recorded, so only the restored limit and the result can be
	// checked.
	if (!c.no_fops && !c.no_ioctl) {
		ASSERT_EQ(state().requests.size(), 1u);
		EXPECT_EQ(state().requests[0].fs, kKernelDs);
	}
}

// ENOIOCTLCMD is internal to the kernel and becomes ENOTTY, the same answer as for a device
// without a handler. Other errors, such as EIO, pass unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, KernelIoctl,
			 ::testing::Values(IoctlCase{"passed_on", false, false, 0, 0},
					   IoctlCase{"error_passed_on", false, false, -EIO, -EIO},
					   IoctlCase{"unknown_request", false, false, -ENOIOCTLCMD, -ENOTTY},
					   IoctlCase{"no_ioctl_operation", false, true, 0, -ENOTTY},
					   IoctlCase{"no_operations", true, false, 0, -ENOTTY}),
			 [](const auto &info) { return std::string(info.param.name); });

struct SleepCase {
	bool ms;
	long amount;
	long left;    // what the timed sleep returns
	bool sleeps;
};

class Sleeps : public KernelFile, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(Sleeps, InterruptibleTimedSleep)
{
	const auto &c = GetParam();
	state().sleep_left = c.left;
	long r = c.ms ? ksync_sleep_ms(static_cast<unsigned>(c.amount)) : ksync_sleep_jiffies(c.amount);
	if (!c.sleeps) {
		// Zero and negative amounts return at once, without entering the timed sleep.
		EXPECT_EQ(r, 0);
		EXPECT_TRUE(state().sleeps.empty());
		return;
	}
	// The remaining time is handed back: a sleep of 5 ticks woken early with 3 left returns 3.
	EXPECT_EQ(r, c.left);
	ASSERT_EQ(state().sleeps.size(), 1u);
	// Milliseconds are compared with ticks directly, so 7 ms must become 7 ticks.
	EXPECT_EQ(state().sleeps[0].ticks, c.amount);
	// The state has to be set before the timed sleep, since a task still marked running would not
	// sleep at all.
	EXPECT_EQ(state().sleeps[0].task_state, 1); // TASK_INTERRUPTIBLE
}

INSTANTIATE_TEST_SUITE_P(Cases, Sleeps,
			 ::testing::Values(SleepCase{false, 0, 0, false}, SleepCase{false, -5, 0, false},
					   SleepCase{false, 1, 0, true}, SleepCase{false, 5, 3, true},
					   SleepCase{true, 0, 0, false}, SleepCase{true, 7, 0, true}));

TEST_F(KernelFile, ValueMutex)
{
	// This lock is separate from g_mtxSPI, which stays held from a locked open to its close.
	ksync_lock();
	ksync_unlock();
	EXPECT_EQ(state().locks, (Lines{"+g_mtxSync", "-g_mtxSync"}));
}

// ---------------------------------------------------------------- SPI channel

class Spi : public KernelFile {
protected:
	void SetUp() override
	{
		// The base reset must come first, or it would wipe the readbacks set below. These are the
		// three values KSpiInit accepts.
		KernelFile::SetUp();
		auto &rb = state().readback;
		rb[SPI_IOC_RD_MODE] = 3;
		rb[SPI_IOC_RD_BITS_PER_WORD] = 8;
		rb[SPI_IOC_RD_MAX_SPEED_HZ] = 1000000;
	}
	static std::vector<unsigned int> requests()
	{
		std::vector<unsigned int> r;
		for (const auto &q : state().requests)
			r.push_back(q.cmd);
		return r;
	}
};

TEST_F(Spi, InitWritesAndVerifiesEverySetting)
{
	EXPECT_EQ(KSpiInit(&state().dev), 1);
	// The numbers are spelled out to pin the ioctl encoding itself: 0x40 writes and 0x80 reads,
	// the next byte is the argument size, the last one selects the setting. Each write is followed
	// at once by its read.
	EXPECT_EQ(requests(), (std::vector<unsigned int>{0x40016b01, 0x80016b01, 0x40016b03, 0x80016b03, 0x40046b04,
							0x80046b04}));
	// Mode and word size are one-byte arguments, so only the low byte is compared; the speed uses
	// all 32 bits.
	EXPECT_EQ(state().requests[0].value & 0xFF, 3u);
	EXPECT_EQ(state().requests[2].value & 0xFF, 8u);
	EXPECT_EQ(state().requests[4].value, 1000000u);
	EXPECT_TRUE(state().log.empty());
}

struct InitCase {
	const char *name;
	unsigned int request;
	std::uint32_t readback; // 0: the request fails with -EIO instead
	std::size_t requests;	// made before giving up
	Lines log;
};

class SpiInitFailure : public Spi, public ::testing::WithParamInterface<InitCase> {};

TEST_P(SpiInitFailure, StopsAtTheFirstFailure)
{
	const auto &c = GetParam();
	if (c.readback)
		state().readback[c.request] = c.readback;
	else
		state().results[c.request] = -EIO;
	EXPECT_EQ(KSpiInit(&state().dev), 0);
	EXPECT_EQ(state().requests.size(), c.requests);
	EXPECT_EQ(state().log, c.log);
}

// Mode 0x13 contains the wanted 3 plus one more bit and is still refused, so the whole byte
// counts. A wrong value logs one line; a failed request logs two, first the helper with the error
// code, then KSpiInit.
INSTANTIATE_TEST_SUITE_P(
	Cases, SpiInitFailure,
	::testing::Values(
		InitCase{"mode_extra_bits", SPI_IOC_RD_MODE, 0x13, 2, {"KSpiInit: Invalid mode!\n"}},
		InitCase{"bits", SPI_IOC_RD_BITS_PER_WORD, 16, 4, {"KSpiInit: Invalid bits per word!\n"}},
		InitCase{"speed_999kHz", SPI_IOC_RD_MAX_SPEED_HZ, 999000, 6, {"KSpiInit: Invalid max. speed!\n"}},
		InitCase{"write_mode", SPI_IOC_WR_MODE, 0, 1,
			 {"kspi_write_mode: kf_ioctl failed: -5\n", "KSpiInit: kspi_write_mode failed!\n"}},
		InitCase{"read_speed", SPI_IOC_RD_MAX_SPEED_HZ, 0, 6,
			 {"kspi_read_max_speed_hz: kf_ioctl failed: -5\n", "KSpiInit: kspi_read_max_speed_hz failed!\n"}}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(Spi, TransfersAreOneZeroFilledRecordEach)
{
	const std::uint8_t data[3] = {1, 2, 3};
	std::uint8_t buf[5];
	EXPECT_EQ(kspi_tx(&state().dev, data, 3), 3);
	EXPECT_EQ(kspi_rx(&state().dev, buf, 5), 5);
	EXPECT_EQ(kspi_tx_rx(&state().dev, data, buf, 3), 3);
	ASSERT_EQ(state().requests.size(), 3u);
	const auto &tx = state().requests[0].transfer;
	const auto &rx = state().requests[1].transfer;
	const auto &both = state().requests[2].transfer;
	EXPECT_EQ(tx.tx_buf, reinterpret_cast<std::uint64_t>(data));
	EXPECT_EQ(tx.rx_buf, 0u);
	EXPECT_EQ(tx.len, 3u);
	EXPECT_EQ(rx.tx_buf, 0u);
	EXPECT_EQ(rx.rx_buf, reinterpret_cast<std::uint64_t>(buf));
	EXPECT_EQ(rx.len, 5u);
	EXPECT_EQ(both.tx_buf, reinterpret_cast<std::uint64_t>(data));
	EXPECT_EQ(both.rx_buf, reinterpret_cast<std::uint64_t>(buf));
	// Zero speed and word size mean the device's own settings apply, those KSpiInit wrote. Stray
	// stack bytes in these fields would override them for the transfer.
	for (const auto *t : {&tx, &rx, &both}) {
		EXPECT_EQ(t->speed_hz, 0u);
		EXPECT_EQ(t->delay_usecs, 0u);
		EXPECT_EQ(t->bits_per_word, 0u);
		EXPECT_EQ(t->cs_change, 0u);
		EXPECT_EQ(t->tx_nbits, 0u);
		EXPECT_EQ(t->rx_nbits, 0u);
		EXPECT_EQ(t->pad, 0u);
	}
	// The size byte 0x20 is one 32-byte transfer record, so each call sends a message of exactly
	// one transfer.
	for (const auto &q : state().requests)
		EXPECT_EQ(q.cmd, 0x40206b00u);
}

TEST_F(Spi, SingleByteForms)
{
	// Only the low byte goes out: 0x1CC is sent as 0xCC.
	EXPECT_EQ(kspi_tx_byte(&state().dev, 0x1CC), 1);
	ASSERT_EQ(state().requests.size(), 1u);
	EXPECT_EQ(state().requests[0].transfer.len, 1u);
	EXPECT_EQ(state().requests[0].value, 0xCCu);
	state().results[SPI_IOC_MESSAGE(1)] = -EIO;
	std::uint8_t b = 0;
	EXPECT_EQ(kspi_rx_byte(&state().dev, &b), -EIO);
	EXPECT_EQ(state().log, (Lines{"kspi_rx failed: -5\n"}));
}

} // namespace
} // namespace vumotest
