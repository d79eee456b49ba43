// The trace file's line format and the trace control file's grammar.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "vboard/bus_trace.hpp"
#include "vboard/vcd_writer.hpp"
#include "vsim/board.hpp"

namespace boardtest {
namespace {

using namespace vboard;

TEST(BusTraceFormat, OneLineWithTimesBytesModeAndMeaning)
{
	vsim::BusCycle c;
	c.begin_ns = 1'234'567'891;
	c.mosi = {0x03, 0x20, 0x20};
	c.miso = {0x00, 0x00, 0xCC};
	c.meaning = "frame len=3 cmd=0x20 Ping sum=ok";
	// 2026-01-01T00:00:01.000042Z
	const std::int64_t wall = 1767225601LL * 1'000'000'000 + 42'000;
	EXPECT_EQ(BusTrace::format(c, 4294667297UL, wall),
		  "[    1.234567] j=4294667297 2026-01-01T00:00:01.000042Z tx=032020 rx=0000cc app frame len=3 cmd=0x20 "
		  "Ping sum=ok\n");
	c.mode = vsim::ControllerMode::BootLoader;
	c.mosi = c.miso = {};
	EXPECT_NE(BusTrace::format(c, 0, 0).find(" tx= rx= boot "), std::string::npos);
}

// One byte each way in mode 3: cs falls, then per bit the clock falls with both
// data lines set and rises half a period (500 ns = 5 units) later; cs rises half
// a period after the last rising edge, and the cycle's end is stamped.
TEST(VcdWriter, OneCycleInMode3)
{
	vsim::BusCycle c;
	c.begin_ns = 10'000; // 100 units
	c.mosi = {0xA5};
	c.miso = {0x3C};
	VcdWriter w;
	std::string want = "#95\n$dumpvars\n1c\n1s\n1o\n1i\n$end\n#100\n0c\n";
	int o = 1, m = 1;
	for (int bit = 7; bit >= 0; --bit) {
		const std::uint64_t t = 105 + 10 * (7 - bit);
		want += "#" + std::to_string(t) + "\n0s\n";
		if ((0xA5 >> bit & 1) != o)
			want += std::string(1, '0' + (o = 0xA5 >> bit & 1)) + "o\n";
		if ((0x3C >> bit & 1) != m)
			want += std::string(1, '0' + (m = 0x3C >> bit & 1)) + "i\n";
		want += "#" + std::to_string(t + 5) + "\n1s\n";
	}
	want += "#185\n1c\n#190\n";
	EXPECT_EQ(w.cycle(c), want);
}

// The host may run the next cycle sooner than a 1 MHz bus would have carried the
// one before: it follows that one's end; a cycle after a pause keeps its own time.
TEST(VcdWriter, CyclesNeverOverlap)
{
	VcdWriter w;
	vsim::BusCycle c;
	c.mosi = c.miso = std::vector<std::uint8_t>(9, 0); // 9 bytes: 72 us on the wire
	c.begin_ns = 1'000'000;
	std::string dump = w.cycle(c);
	auto starts_at = [&](std::uint64_t ns) {
		c.begin_ns = ns;
		const std::size_t from = dump.size() - 1;
		dump += w.cycle(c);
		const auto cs = dump.find("\n0c\n", from);
		const auto hash = dump.rfind('#', cs);
		return std::stoull(dump.substr(hash + 1, cs - hash - 1));
	};
	// The first's cs rises at 10000 + 5 + 72 * 10 units; 5 more deselected.
	EXPECT_EQ(starts_at(1'003'000), 10'730u);
	EXPECT_EQ(starts_at(2'000'000), 20'000u);
}

class TraceControl : public ::testing::Test {
protected:
	std::string path(const char *name) const { return dir_ + "/" + name; }
	void SetUp() override
	{
		char tmpl[] = "/tmp/vumo-trace-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
	}
	void TearDown() override
	{
		for (const char *f : {"default.txt", "other.txt", "bus.vcd"})
			std::remove(path(f).c_str());
		rmdir(dir_.c_str());
	}
	vsim::Board board_{vsim::BoardConfig::defaults(), [] { return std::uint64_t{0}; }};
	std::string dir_;
};

TEST_F(TraceControl, OnOffAndRefusals)
{
	BusTrace t(board_, path("default.txt"));
	EXPECT_EQ(t.show(), "off\n");
	EXPECT_EQ(t.store("on\n"), 0);
	EXPECT_EQ(t.show(), "on " + path("default.txt") + "\n");
	EXPECT_EQ(t.store(" on " + path("other.txt") + " "), 0);
	EXPECT_EQ(t.show(), "on " + path("other.txt") + "\n");
	struct Row {
		std::string text;
		int result;
	};
	for (const Row &r : {Row{"", -EINVAL}, Row{"maybe", -EINVAL}, Row{"on relative.txt", -EINVAL},
			     Row{"on /a /b", -EINVAL}, Row{"off now", -EINVAL}, Row{"on " + path("no/such.txt"), -ENOENT}}) {
		SCOPED_TRACE(r.text);
		EXPECT_EQ(t.store(r.text), r.result);
		EXPECT_EQ(t.show(), "on " + path("other.txt") + "\n"); // unchanged
	}
	EXPECT_EQ(t.store("off"), 0);
	EXPECT_EQ(t.show(), "off\n");
	EXPECT_EQ(t.store("off"), 0);
}

TEST_F(TraceControl, VcdBesideTheTextTrace)
{
	BusTrace t(board_, path("default.txt"), path("bus.vcd"));
	EXPECT_EQ(t.store("on"), 0);
	EXPECT_EQ(t.store("vcd"), 0);
	EXPECT_EQ(t.show(), "on " + path("default.txt") + "\nvcd " + path("bus.vcd") + "\n");
	EXPECT_EQ(t.store("off"), 0);
	EXPECT_EQ(t.show(), "off\nvcd " + path("bus.vcd") + "\n");
	for (const char *bad : {"vcd off now", "vcd rel.vcd", "vcd /a /b"}) {
		SCOPED_TRACE(bad);
		EXPECT_EQ(t.store(bad), -EINVAL);
	}
	EXPECT_EQ(t.store("vcd off"), 0);
	EXPECT_EQ(t.show(), "off\n");
	// A new dump replaces the old one: one header, at the start.
	{
		std::FILE *f = std::fopen(path("bus.vcd").c_str(), "a");
		std::fputs("#1\nold\n", f);
		std::fclose(f);
	}
	EXPECT_EQ(t.store("vcd " + path("bus.vcd")), 0);
	t.stop_vcd();
	std::FILE *f = std::fopen(path("bus.vcd").c_str(), "r");
	ASSERT_NE(f, nullptr);
	std::string text(8192, '\0');
	text.resize(std::fread(text.data(), 1, text.size(), f));
	std::fclose(f);
	EXPECT_EQ(text, VcdWriter::header(text.substr(6, text.find(" $end") - 6)));
}

TEST_F(TraceControl, OnWithoutADefaultFileIsRefused)
{
	BusTrace t(board_, "");
	EXPECT_EQ(t.store("on"), -EINVAL);
	EXPECT_EQ(t.store("vcd"), -EINVAL);
	EXPECT_EQ(t.show(), "off\n");
}

} // namespace
} // namespace boardtest
