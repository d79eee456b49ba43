// The trace file's line format and the trace control file's grammar.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "vboard/bus_trace.hpp"
#include "vsim/board.hpp"

namespace vboard {
namespace {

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
		for (const char *f : {"default.txt", "other.txt"})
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

TEST_F(TraceControl, OnWithoutADefaultFileIsRefused)
{
	BusTrace t(board_, "");
	EXPECT_EQ(t.store("on"), -EINVAL);
	EXPECT_EQ(t.show(), "off\n");
}

} // namespace
} // namespace vboard
