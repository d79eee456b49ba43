// The boot loader: entry, download with erase, data blocks, status, reset into the
// flashed application.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "master.hpp"
#include "vsim/controller.hpp"

namespace simtest {
namespace {

using vsim::ControllerMode;

// Talks to a simulated controller over its SPI wire and checks the ACK bytes, status codes, delays
// and flash contents of its boot loader. SetUp sends 0x53 to move the board from the application
// into the loader, where each fixture test begins; tests that need another configuration build
// their own Sim. A transfer is a DOWNLOAD (0x21), which erases, then data blocks (0x24), then a
// RESET (0x25) that may start the application. The ACK says only that a packet arrived, so
// status() has to be read to learn whether it was accepted.
class BootLoader : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(s.m.command(0x53), 0xCC);
		ASSERT_EQ(s.board.controller().mode(), ControllerMode::BootLoader);
	}

	// GET_STATUS as the host does it: 03 23 23, a boot loader frame, the host ACK.
	std::uint8_t status()
	{
		s.m.xfer({0x03, 0x23, 0x23});
		EXPECT_EQ(s.m.wait_ack(), 0xCC);
		auto f = s.m.read_frame();
		EXPECT_TRUE(f);
		// Returns 0 for a missing or odd frame, which is none of the codes the tests expect (0x40
		// to 0x43), so the caller's check fails as well.
		if (!f || f->size() != 3)
			return 0;
		EXPECT_EQ((*f)[0], 0x03);
		EXPECT_EQ((*f)[1], (*f)[2]) << "checksum of the one status byte";
		// The host ACK closes the exchange; until it is sent the controller is not ready for the
		// next command.
		s.m.host_ack();
		return (*f)[2];
	}

	// The payload is eight bytes, address then size, both big-endian. The result is the ACK byte,
	// not the verdict on the range.
	std::optional<std::uint8_t> download(std::uint32_t address, std::uint32_t size)
	{
		Bytes d = be32(address);
		const Bytes n = be32(size);
		d.insert(d.end(), n.begin(), n.end());
		return s.m.command(0x21, d);
	}

	// Returns void because gtest's ASSERT macros need it. The status is checked after the DOWNLOAD
	// and after each block, so a refusal is reported at the block that caused it.
	void send_image(const Bytes &image)
	{
		ASSERT_EQ(download(0, static_cast<std::uint32_t>(image.size())), 0xCC);
		ASSERT_EQ(status(), 0x40);
		// The last block carries what is left: 3001 bytes go out as 39 blocks of 76 (2964 bytes)
		// and one of 37.
		for (std::size_t at = 0; at < image.size(); at += 76) {
			const std::size_t n = std::min<std::size_t>(76, image.size() - at);
			ASSERT_EQ(s.m.command(0x24, Bytes(image.begin() + at, image.begin() + at + n)), 0xCC);
			ASSERT_EQ(status(), 0x40) << "block at " << at;
		}
	}

	std::span<const std::uint8_t> flash() { return s.board.controller().memory().flash(); }

	// gtest builds a new fixture for each test, so flash, clock and loader state do not carry
	// over.
	Sim s;
};

TEST_F(BootLoader, StartsWithSuccessAndAnswersPing)
{
	EXPECT_EQ(status(), 0x40);
	s.m.xfer({0x03, 0x20, 0x20});
	EXPECT_EQ(s.m.wait_ack(), 0xCC);
	EXPECT_EQ(status(), 0x40);
}

// The frame is written out by hand: 0x0B is its length of 11 bytes, 0x0C the low byte of 0x21 +
// 0x03 + 0xE8 = 0x10C.
TEST_F(BootLoader, DownloadFrameIsAckedOnlyAfterTheErase)
{
	// 1000 bytes from 0: one page erased, 20 zero bytes (20 ms of host polling) of erase.
	s.m.xfer({0x0B, 0x0C, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE8});
	Bytes before;
	ASSERT_EQ(s.m.wait_ack(100, &before), 0xCC);
	EXPECT_EQ(before, Bytes(21, 0x00)) << "ack delay 1 + erase delay 20 x 1 page";
	EXPECT_EQ(status(), 0x40);
	EXPECT_EQ(s.board.controller().memory().flash_word(4), 0xFFFFFFFF) << "vector table erased";
}

TEST_F(BootLoader, EraseDelayGrowsWithThePagesCovered)
{
	// The range ends before 0xC01, so just one byte, 0xC00, lies in page 3. The 0x805 bytes would
	// fit in three pages if aligned, but cost four page delays here.
	s.m.xfer(Master::frame(0x21, {0x00, 0x00, 0x03, 0xFC, 0x00, 0x00, 0x08, 0x05}));
	Bytes before;
	ASSERT_EQ(s.m.wait_ack(100, &before), 0xCC);
	// [0x3FC, 0x3FC + 0x805) touches pages 0, 1, 2 and 3.
	EXPECT_EQ(before.size(), 1u + 4u * 20u);
}

TEST(BootLoaderErase, LongestEraseDelayIsCountedAndTheHostMayGiveUpOnIt)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.controller.erase_delay = 10'000;
	Sim s(cfg);
	ASSERT_EQ(s.m.command(0x53), 0xCC);
	// Address 0 and size 0x00040000, which is 262144 bytes or 256 pages of 1024.
	const Bytes whole_flash{0, 0, 0, 0, 0, 0x04, 0x00, 0x00};
	s.m.xfer(Master::frame(0x21, whole_flash));
	// 256 pages of 10000 bytes, plus the ACK delay.
	const Bytes wait = s.m.read(256 * 10'000 + 1);
	// Each byte must be zero: an ACK anywhere in the wait would lower the count.
	EXPECT_EQ(std::count(wait.begin(), wait.end(), 0x00), 256 * 10'000 + 1);
	EXPECT_EQ(s.m.poll(), 0xCC);

	s.m.xfer(Master::frame(0x21, whole_flash));
	s.m.read(1000);
	// command() gives up after 6000 polls. With the 1000 bytes read before, that is far short of
	// the 2,560,000 bytes the erase lasts.
	EXPECT_EQ(s.m.command(0x20), std::nullopt) << "a PING in the middle of the wait is lost";
	EXPECT_FALSE(s.board.controller().idle()) << "the erase goes on";
}

// Holds the raw payload rather than address and size, so that payloads of 7 and 9 bytes can be
// cases too.
struct DownloadCase {
	const char *name;
	Bytes data;
	std::uint8_t status;
};

void PrintTo(const DownloadCase &c, std::ostream *os) { *os << c.name; }

class Download : public BootLoader, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(Download, SetsStatus)
{
	EXPECT_EQ(s.m.command(0x21, GetParam().data), 0xCC) << "acknowledged in every case";
	EXPECT_EQ(status(), GetParam().status);
	EXPECT_EQ(status(), GetParam().status) << "reading the status does not clear it";
}

// A free function because the parameter values are built outside any fixture object. Same layout
// as download().
Bytes dl(std::uint32_t a, std::uint32_t n)
{
	Bytes d = be32(a);
	const Bytes b = be32(n);
	d.insert(d.end(), b.begin(), b.end());
	return d;
}

// 0x40 is success, 0x43 a bad address or range, 0x42 a payload that is not eight bytes. In
// size_wraps_around, 4 + 0xFFFFFFFF is 3 in 32 bits, so a plain check of the end against the flash
// size would let it through. An empty range may start right at the end.
INSTANTIATE_TEST_SUITE_P(BootLoader, Download,
			 ::testing::Values(DownloadCase{"whole_flash", dl(0, 256 * 1024), 0x40},
					   DownloadCase{"last_word", dl(256 * 1024 - 4, 4), 0x40},
					   DownloadCase{"empty_at_end", dl(256 * 1024, 0), 0x40},
					   DownloadCase{"one_byte_too_many", dl(0, 256 * 1024 + 1), 0x43},
					   DownloadCase{"past_the_end", dl(256 * 1024, 4), 0x43},
					   DownloadCase{"size_wraps_around", dl(4, 0xFFFFFFFF), 0x43},
					   DownloadCase{"unaligned", dl(2, 4), 0x43},
					   DownloadCase{"too_short", Bytes(7, 0), 0x42},
					   DownloadCase{"too_long", Bytes(9, 0), 0x42}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(BootLoader, UnknownCommandIsAckedAndSetsUnknownCmd)
{
	// The application answers 0x51 with its versions; the loader does not know the command, yet
	// acknowledges it.
	EXPECT_EQ(s.m.command(0x51), 0xCC);
	EXPECT_EQ(status(), 0x41);
	s.m.xfer({0x03, 0x20, 0x20});
	ASSERT_EQ(s.m.wait_ack(), 0xCC);
	EXPECT_EQ(status(), 0x40) << "ping sets success";
}

TEST_F(BootLoader, DataBeforeAnyDownloadIsInvalidAddress)
{
	EXPECT_EQ(s.m.command(0x24, {1, 2, 3, 4}), 0xCC);
	EXPECT_EQ(status(), 0x43);
}

TEST_F(BootLoader, DataBeyondTheDownloadSizeEndsTheTransfer)
{
	ASSERT_EQ(download(0, 8), 0xCC);
	EXPECT_EQ(s.m.command(0x24, Bytes(12, 0x00)), 0xCC);
	EXPECT_EQ(status(), 0x43);
	// These 4 bytes would have fitted the 8 announced, but the oversized block has already ended
	// the transfer.
	EXPECT_EQ(s.m.command(0x24, Bytes(4, 0x00)), 0xCC);
	EXPECT_EQ(status(), 0x43) << "the remaining size went to 0";
	// Still erased: the block of 12 was refused whole, not cut to the 8 bytes that fit.
	EXPECT_EQ(flash()[0], 0xFF);
}

TEST_F(BootLoader, EraseCoversOnlyThePagesOfTheRange)
{
	send_image(Bytes(3 * 1024, 0x00));
	// One byte is enough to erase its whole page, 0x400 to 0x7FF; the zeros on either side must
	// survive.
	ASSERT_EQ(download(0x400, 1), 0xCC);
	EXPECT_EQ(flash()[0x3FF], 0x00);
	EXPECT_EQ(flash()[0x400], 0xFF);
	EXPECT_EQ(flash()[0x7FF], 0xFF);
	EXPECT_EQ(flash()[0x800], 0x00);
}

TEST_F(BootLoader, ProgrammingClearsBitsOnly)
{
	ASSERT_EQ(download(0, 8), 0xCC);
	ASSERT_EQ(s.m.command(0x24, {0x0F, 0xF0, 0xAA, 0x55}), 0xCC);
	// The loader always erases first, so program over it through the flash controller.
	s.board.controller().memory().program(0, std::array<std::uint8_t, 4>{0xFF, 0x0F, 0x0F, 0xFF});
	// Each byte is old AND new: 0F & FF = 0F, F0 & 0F = 00, AA & 0F = 0A, 55 & FF = 55, read as a
	// little-endian word.
	EXPECT_EQ(s.board.controller().memory().flash_word(0), 0x550A000Fu);
}

// Programmed in whole words from the packet buffer: a short block's tail is what the
// buffer still held from the packet before, not erased bytes.
TEST_F(BootLoader, ShortTailProgramsWholeWordsAndTheAddressMovesByTheDataCount)
{
	ASSERT_EQ(download(0, 11), 0xCC);
	ASSERT_EQ(s.m.command(0x24, {1, 2, 3, 4, 5, 6, 7, 8}), 0xCC);
	ASSERT_EQ(s.m.command(0x24, {9, 10, 11}), 0xCC);
	// The buffer held 1 to 8; 9, 10 and 11 replace the first three, so the old fourth byte, 4, is
	// programmed as the twelfth.
	EXPECT_EQ(Bytes(flash().begin(), flash().begin() + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4}));
	ASSERT_EQ(download(0x400, 3), 0xCC);
	ASSERT_EQ(s.m.command(0x24, {1, 2, 3}), 0xCC);
	EXPECT_EQ(flash()[0x403], 0x00) << "the DOWNLOAD packet's fourth byte, 0x00, was still in the buffer";
	EXPECT_EQ(status(), 0x40);
}

// The documented start rule: the loader keeps control while either of the first two
// vector words (initial stack pointer, reset vector) is erased.
TEST_F(BootLoader, StaysInControlWhileEitherFirstVectorWordIsErased)
{
	struct Case {
		const char *what;
		Bytes vectors;
		ControllerMode after_reset;
	} cases[] = {
		{"both programmed", {0x00, 0x80, 0x00, 0x20, 0x01, 0x04, 0x00, 0x00}, ControllerMode::Application},
		{"stack pointer erased", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x04, 0x00, 0x00}, ControllerMode::BootLoader},
		{"reset vector erased", {0x00, 0x80, 0x00, 0x20, 0xFF, 0xFF, 0xFF, 0xFF}, ControllerMode::BootLoader},
	};
	for (const auto &c : cases) {
		// A case that started the application leaves the loader, so it has to be entered again
		// before the next DOWNLOAD.
		if (s.board.controller().mode() == ControllerMode::Application) {
			ASSERT_EQ(s.m.command(0x53), 0xCC);
		}
		// The erase also removes the previous case's vectors, which matters because programming
		// can only clear bits.
		ASSERT_EQ(download(0, 8), 0xCC) << c.what;
		ASSERT_EQ(s.m.command(0x24, c.vectors), 0xCC) << c.what;
		ASSERT_EQ(s.m.command(0x25), 0xCC) << c.what;
		EXPECT_EQ(s.board.controller().mode(), c.after_reset) << c.what;
	}
}

// Any non-zero first byte is a packet size to the loader: a stray 0xCC is a packet too
// large for its buffer, whose 203 bytes it reads and drops; the application ignores one.
TEST_F(BootLoader, AStrayAckIsAPacketSizeThatSwallowsWhatFollows)
{
	// 0xCC is 204 as a length: this byte and 203 more.
	s.m.host_ack();
	// The three PING bytes and the polls of command() together exceed 203, so the packet is used
	// up by the time it gives up.
	EXPECT_EQ(s.m.command(0x20), std::nullopt) << "the PING went into the dropped packet";
	EXPECT_TRUE(s.board.controller().idle());
	EXPECT_EQ(s.m.command(0x20), 0xCC) << "after the 203 bytes the loader listens again";
	ASSERT_EQ(s.m.command(0x25), 0xCC);
	ASSERT_EQ(s.board.controller().mode(), ControllerMode::Application);
	s.m.host_ack();
	EXPECT_EQ(s.m.command(0x20), 0xCC) << "the application forgets a lone 0xCC";
}

// A reply the host never fetched stays queued, as in a transmit FIFO: it goes out
// before anything else, and what the host sends meanwhile is lost.
TEST_F(BootLoader, AnUnfetchedReplyStaysQueued)
{
	s.m.xfer({0x03, 0x23, 0x23});
	ASSERT_EQ(s.m.wait_ack(), 0xCC);
	const Bytes sent_over = s.m.xfer(Master::frame(0x20));
	EXPECT_EQ(sent_over, (Bytes{0x00, 0x00, 0x03})) << "reply delay, then the status frame's length";
	// Checksum and status byte, equal because the checksum covers that one byte.
	EXPECT_EQ(s.m.read(2), (Bytes{0x40, 0x40}));
	EXPECT_EQ(s.m.wait_ack(20), std::nullopt) << "the PING was lost";
	s.m.host_ack();
	EXPECT_TRUE(s.board.controller().idle());
	EXPECT_EQ(s.m.command(0x20), 0xCC);
}

TEST(BootLoaderLenient, DropsAnUnfetchedReplyWhenTheHostStartsAFrame)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.controller.drop_unfetched_reply = true;
	Sim s(cfg);
	ASSERT_EQ(s.m.command(0x53), 0xCC);
	// The same unfetched status reply as in the test above, but here the next frame gets its ACK
	// instead of being lost.
	s.m.xfer({0x03, 0x23, 0x23});
	ASSERT_EQ(s.m.wait_ack(), 0xCC);
	EXPECT_EQ(s.m.command(0x20), 0xCC);
}

// Needs at least 280 bytes, as the header's six little-endian words fill 0x100 to 0x117. The fixed
// seed gives the same bytes on each run. Bytes 4 to 7 form the reset vector 0x00000301, which is
// not erased, so the loader can hand over to the image.
Bytes test_image(std::size_t size, std::uint32_t hw, std::uint32_t sw)
{
	std::mt19937 rng(99);
	Bytes img(size);
	for (auto &b : img)
		b = static_cast<std::uint8_t>(rng());
	// A vector table, then the header at 0x100.
	img[4] = 0x01;
	img[5] = 0x03;
	img[6] = 0x00;
	img[7] = 0x00;
	const std::uint32_t words[] = {0xFF01FF02, 0xFF03FF04, static_cast<std::uint32_t>(size), 0, hw, sw};
	for (std::size_t i = 0; i < 6; i++)
		for (int k = 0; k < 4; k++)
			img[0x100 + i * 4 + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
	return img;
}

TEST_F(BootLoader, FlashedImageReadsBackAndItsVersionsRunAfterReset)
{
	const Bytes img = test_image(3001, 7, 321);
	send_image(img);
	// Makes the uptime non-zero before the reset, so that the zero read later proves a restart.
	s.clock.advance_ms(500);
	ASSERT_EQ(s.m.command(0x25), 0xCC) << "RESET is acknowledged before the restart";
	EXPECT_EQ(s.board.controller().mode(), ControllerMode::Application);

	const std::string readback = s.board.control_read("flash");
	ASSERT_EQ(readback.size(), 256u * 1024);
	EXPECT_EQ(Bytes(readback.begin(), readback.begin() + img.size()), img);
	// 3001 bytes end in a block of 37, programmed as 40 from the packet buffer.
	EXPECT_EQ(Bytes(readback.begin() + 3004, readback.begin() + 4096), Bytes(4096 - 3004, 0xFF));

	auto v = s.m.request(0x51);
	ASSERT_TRUE(v);
	// Two big-endian words: hardware 7 and software 0x141 = 321.
	EXPECT_EQ(Master::app_payload(*v), (Bytes{0, 0, 0, 7, 0, 0, 0x01, 0x41}));
	auto up = s.m.request(0x5C);
	ASSERT_TRUE(up);
	EXPECT_EQ(Master::app_payload(*up), Bytes(8, 0)) << "uptime restarts";
	auto st = s.m.request(0x23);
	ASSERT_TRUE(st);
	// The loader would have its status code in this place.
	EXPECT_EQ((*st)[2], 0x23) << "the application answers with its echo again";
}

TEST_F(BootLoader, ImageWithoutHeaderKeepsTheVersions)
{
	Bytes img(200, 0x00);
	img[4] = 0x01;
	send_image(img);
	ASSERT_EQ(s.m.command(0x25), 0xCC);
	// The image has no header marker, so the reset finds no new version to take over.
	EXPECT_EQ(s.board.controller().version().sw, 280u);
}

TEST_F(BootLoader, ResetWithoutApplicationStaysInTheLoader)
{
	// Erases page 0 and sends no data, leaving both vector words at 0xFF.
	ASSERT_EQ(download(0, 1024), 0xCC);
	ASSERT_EQ(s.m.command(0x25), 0xCC);
	EXPECT_EQ(s.board.controller().mode(), ControllerMode::BootLoader);
	EXPECT_EQ(status(), 0x40);
	// Resets the controller directly, without a command on the wire.
	s.board.controller().reset();
	EXPECT_EQ(s.board.controller().mode(), ControllerMode::BootLoader) << "also at power-on";
}

TEST_F(BootLoader, RunStartsTheApplication)
{
	// RUN takes a big-endian address. No DOWNLOAD came before it, so the flash is as the board
	// started with it.
	EXPECT_EQ(s.m.command(0x22, be32(0)), 0xCC);
	EXPECT_EQ(s.board.controller().mode(), ControllerMode::Application);
}

TEST(ImageVersion, FoundWhereTheValidatorLooks)
{
	// A header is accepted at the start, one word in, and at 1024. The words are stored low byte
	// first, so the first marker lies in the image as 02 FF 01 FF.
	for (std::size_t h : {0u, 4u, 1024u}) {
		Bytes img(2048, 0xFF);
		const std::uint32_t words[] = {0xFF01FF02, 0xFF03FF04, 2048, 0, 5, 300};
		for (std::size_t i = 0; i < 6; i++)
			for (int k = 0; k < 4; k++)
				img[h + i * 4 + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
		auto v = vsim::image_version(img);
		ASSERT_TRUE(v) << h;
		EXPECT_EQ(v->hw, 5u);
		EXPECT_EQ(v->sw, 300u);
	}
	Bytes late(4096, 0xFF);
	late[1028] = 0x02; // a header at 1028 is not one
	late[1029] = 0xFF;
	late[1030] = 0x01;
	late[1031] = 0xFF;
	EXPECT_FALSE(vsim::image_version(late));
}

} // namespace
} // namespace simtest
