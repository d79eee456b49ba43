// The kmsg buffer: reads at offsets of the whole log, the end, and the bound.
#include <gtest/gtest.h>
#include <string>
#include "vboard/log_buffer.hpp"

namespace boardtest {
namespace {

using namespace vboard;

TEST(LogBuffer, ReadsAtOffsetsAndEndsAtTheEnd)
{
	LogBuffer b;
	EXPECT_EQ(b.read(0, 100), "");
	b.append("[    0.000001] one\n");
	b.append("[    0.000002] two\n");
	EXPECT_EQ(b.end(), 38u);
	EXPECT_EQ(b.read(0, 4096), "[    0.000001] one\n[    0.000002] two\n");
	EXPECT_EQ(b.read(19, 4096), "[    0.000002] two\n");
	EXPECT_EQ(b.read(15, 3), "one");
	EXPECT_EQ(b.read(38, 4096), "");
	EXPECT_EQ(b.read(1000, 4096), "");
}

TEST(LogBuffer, ListenerHearsEveryAppend)
{
	LogBuffer b;
	int heard = 0;
	b.set_listener([&] { heard++; });
	b.append("a\n");
	b.append("b\n");
	b.set_listener({});
	b.append("c\n");
	EXPECT_EQ(heard, 2);
}

// Past the bound the oldest whole lines go; offsets stay those of the whole log,
// and what was dropped reads as empty lines.
TEST(LogBuffer, KeepsItsBoundAndOffsets)
{
	LogBuffer b;
	const std::string line(99, 'x');
	const std::size_t lines = LogBuffer::kKeep / 100 + 1000;
	for (std::size_t i = 0; i < lines; i++)
		b.append(line + "\n");
	EXPECT_EQ(b.end(), lines * 100);
	// The newest lines are all there, at their offsets.
	EXPECT_EQ(b.read(b.end() - 100, 4096), line + "\n");
	// Counted back from the end, everything within the bound is kept whole.
	const std::uint64_t kept_from = b.end() - LogBuffer::kKeep * 3 / 4;
	EXPECT_EQ(b.read(kept_from - kept_from % 100, 100), line + "\n");
	// The start was dropped: empty lines, as many bytes as asked.
	EXPECT_EQ(b.read(0, 300), std::string(300, '\n'));
	// A read across the edge gets the gap's newlines, then the first kept line.
	std::uint64_t first = 0;
	while (b.read(first, 1) == "\n")
		first += 100;
	EXPECT_LE(b.end() - first, LogBuffer::kKeep);
	EXPECT_EQ(b.read(first - 2, 5), "\n\nxxx");
}

} // namespace
} // namespace boardtest
