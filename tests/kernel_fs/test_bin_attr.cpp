// Binary attributes: clamping to the record size, one handler call of at most a
// page per read or write, and the -EFBIG / -EIO results.
#include "fs_fixture.hpp"

namespace fstest {
namespace {

// Exercises a binary attribute from the user side: a test registers g_bin, opens it by path,
// transfers data and then looks at both the return value and the request recorded in g_probe. One
// table covers the limits on a single positioned transfer, and separate tests cover stat,
// sequential reads, absent handlers and a failing handler. Registration and removal both use the
// address of g_bin, so it must be unregistered before the next test overwrites it.
bin_attribute g_bin;

struct BinCase {
	const char *name;
	bool write;
	// A size of 0 switches the record limit off, which is how the rows with very large offsets get
	// through.
	std::size_t size;
	std::int64_t offset;
	std::size_t count;
	// Bytes transferred, or a negative errno.
	long result;
	int calls;
	std::int64_t seen_off; // what the handler got, when called
	std::size_t seen_count;
};

// FsTest already derives from the GoogleTest base, so only the parameter interface is added here;
// TestWithParam would bring in that base a second time.
class BinClamp : public FsTest, public ::testing::WithParamInterface<BinCase> {};

TEST_P(BinClamp, HandlerSeesTheClampedRequest)
{
	const auto &c = GetParam();
	// Both handlers are present in every row, so a call count of 0 comes from the limits and not
	// from an absent handler.
	g_bin = bin_attribute{{"b", 0644}, c.size, nullptr, probe_bin_read, probe_bin_write, nullptr};
	kobject *d = mkdir("d");
	ASSERT_EQ(add(d, g_bin), 0);
	int fd = open("/d/b", O_RDWR);
	ASSERT_GE(fd, 0);
	// With a count of 0 the vector still has one element, so data() points at real storage.
	std::vector<char> buf(c.count + 1, 'w');
	// The positioned calls take the offset from the row, so no seek is needed first.
	long r = c.write ? vk::fs::pwrite(proc, fd, buf.data(), c.count, c.offset)
			 : vk::fs::pread(proc, fd, buf.data(), c.count, c.offset);
	EXPECT_EQ(r, c.result);
	EXPECT_EQ(g_probe.bin_calls, c.calls);
	// The seen values are placeholders in rows without a call; the probe's offset would still be
	// -1 there.
	if (c.calls) {
		EXPECT_EQ(g_probe.bin_off, c.seen_off);
		EXPECT_EQ(g_probe.bin_count, c.seen_count);
	}
	close(fd);
	in_kernel([&] {
		sysfs_remove_bin_file(d, &g_bin);
		return 0;
	});
	put(d);
}

// The record limit cuts the count to size minus offset: 8 bytes at offset 20 of 24 become 4. The
// page limit then caps what is left at 4096, and the caller gets a short count instead of a second
// handler call. At or beyond the end a read gives 0, while a write at the end gives -EFBIG; that
// check wins over the zero-count shortcut, as WriteZeroAtSizeIsEFBIG shows. The offset 0x100000004
// also catches a cut to 32 bits, which would leave 4.
INSTANTIATE_TEST_SUITE_P(
	Kernfs, BinClamp,
	::testing::Values(
		BinCase{.name = "ReadZeroCount", .write = false, .size = 24, .offset = 0, .count = 0, .result = 0,
			.calls = 0, .seen_off = 0, .seen_count = 0},
		BinCase{.name = "ReadWithin", .write = false, .size = 24, .offset = 4, .count = 8, .result = 8,
			.calls = 1, .seen_off = 4, .seen_count = 8},
		BinCase{.name = "ReadCutAtSize", .write = false, .size = 24, .offset = 20, .count = 8, .result = 4,
			.calls = 1, .seen_off = 20, .seen_count = 4},
		BinCase{.name = "ReadAtSize", .write = false, .size = 24, .offset = 24, .count = 8, .result = 0,
			.calls = 0, .seen_off = 0, .seen_count = 0},
		BinCase{.name = "ReadPastSize", .write = false, .size = 24, .offset = 100, .count = 8, .result = 0,
			.calls = 0, .seen_off = 0, .seen_count = 0},
		BinCase{.name = "ReadSizeZeroPassesAll", .write = false, .size = 0, .offset = 0x100000004LL,
			.count = 8, .result = 8, .calls = 1, .seen_off = 0x100000004LL, .seen_count = 8},
		BinCase{.name = "ReadOnePageAtMost", .write = false, .size = 0, .offset = 0, .count = 10000,
			.result = 4096, .calls = 1, .seen_off = 0, .seen_count = 4096},
		BinCase{.name = "ReadLargeRecordOnePage", .write = false, .size = 65536, .offset = 100,
			.count = 65536, .result = 4096, .calls = 1, .seen_off = 100, .seen_count = 4096},
		BinCase{.name = "WriteWithin", .write = true, .size = 8, .offset = 0, .count = 8, .result = 8,
			.calls = 1, .seen_off = 0, .seen_count = 8},
		BinCase{.name = "WriteCutAtSize", .write = true, .size = 8, .offset = 4, .count = 8, .result = 4,
			.calls = 1, .seen_off = 4, .seen_count = 4},
		BinCase{.name = "WriteAtSizeIsEFBIG", .write = true, .size = 8, .offset = 8, .count = 1,
			.result = -EFBIG, .calls = 0, .seen_off = 0, .seen_count = 0},
		BinCase{.name = "WriteZeroAtSizeIsEFBIG", .write = true, .size = 8, .offset = 8, .count = 0,
			.result = -EFBIG, .calls = 0, .seen_off = 0, .seen_count = 0},
		BinCase{.name = "WriteZeroCount", .write = true, .size = 8, .offset = 0, .count = 0, .result = 0,
			.calls = 0, .seen_off = 0, .seen_count = 0},
		BinCase{.name = "WriteSizeZeroPassesAll", .write = true, .size = 0, .offset = 0x40000000LL,
			.count = 4, .result = 4, .calls = 1, .seen_off = 0x40000000LL, .seen_count = 4},
		BinCase{.name = "WriteOnePageAtMost", .write = true, .size = 0, .offset = 0, .count = 70000,
			.result = 4096, .calls = 1, .seen_off = 0, .seen_count = 4096}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(FsTest, BinaryStatAndPositionAdvance)
{
	g_bin = bin_attribute{{"rec", 0444}, 24, nullptr, probe_bin_read, nullptr, nullptr};
	kobject *d = mkdir("d");
	ASSERT_EQ(add(d, g_bin), 0);
	auto s = vk::fs::stat(proc, "/d/rec");
	ASSERT_TRUE(s.ok());
	EXPECT_TRUE(s->is_binary);
	EXPECT_EQ(s->size, 24u);
	int fd = open("/d/rec", O_RDONLY);
	auto [r1, a] = read(fd, 16);
	// Asks for 16 but gets the 8 bytes left of 24. The position is then 24, so the third read
	// reports end of file.
	auto [r2, b] = read(fd, 16);
	auto [r3, c] = read(fd, 16);
	EXPECT_EQ(r1, 16);
	EXPECT_EQ(r2, 8);
	EXPECT_EQ(r3, 0);
	// The read handler stores the low byte of each offset, so the first byte of the data is the
	// offset the handler was given.
	EXPECT_EQ(static_cast<unsigned char>(b[0]), 16u) << "the second read starts at offset 16";
	EXPECT_EQ(open("/d/rec", O_WRONLY), -EACCES) << "no write handler";
	close(fd);
	in_kernel([&] {
		sysfs_remove_bin_file(d, &g_bin);
		return 0;
	});
	put(d);
}

TEST_F(FsTest, BinaryWithoutHandlersGivesEIO)
{
	// With neither handler (an mmap-only record) kernfs lets both opens through.
	g_bin = bin_attribute{{"m", 0644}, 0, nullptr, nullptr, nullptr, nullptr};
	kobject *d = mkdir("d");
	ASSERT_EQ(add(d, g_bin), 0);
	// Opening succeeds, so the errors below come from the transfers themselves.
	int fd = open("/d/m", O_RDWR);
	ASSERT_GE(fd, 0);
	char b[4] = {};
	EXPECT_EQ(vk::fs::read(proc, fd, b, 4), -EIO);
	EXPECT_EQ(vk::fs::write(proc, fd, b, 4), -EIO);
	close(fd);
	in_kernel([&] {
		sysfs_remove_bin_file(d, &g_bin);
		return 0;
	});
	put(d);
}

TEST_F(FsTest, BinaryHandlerErrorAndWriteData)
{
	// A size of 0 lets the writes continue at any offset, so the error tested below can only come
	// from the handler.
	g_bin = bin_attribute{{"w", 0200}, 0, nullptr, nullptr, probe_bin_write, nullptr};
	kobject *d = mkdir("d");
	ASSERT_EQ(add(d, g_bin), 0);
	int fd = open("/d/w", O_WRONLY);
	EXPECT_EQ(write(fd, "abcd"), 4);
	EXPECT_EQ(g_probe.written, "abcd");
	EXPECT_EQ(vk::fs::lseek(proc, fd, 0, SEEK_CUR), 4);
	// Overrides the handler's answer from here on; it still records the request before returning
	// the error.
	g_probe.bin_result = -EBUSY;
	EXPECT_EQ(write(fd, "efgh"), -EBUSY);
	EXPECT_EQ(g_probe.bin_off, 4);
	// The failed write must not move the position, so a retry would go to offset 4 again.
	EXPECT_EQ(vk::fs::lseek(proc, fd, 0, SEEK_CUR), 4);
	close(fd);
	in_kernel([&] {
		sysfs_remove_bin_file(d, &g_bin);
		return 0;
	});
	put(d);
}

} // namespace
} // namespace fstest
