// Binary attributes: clamping to the record size, one handler call of at most a
// page per read or write, and the -EFBIG / -EIO results.
#include "fs_fixture.hpp"

namespace fstest {
namespace {

// Each test registers the shared attribute in a fresh directory, drives it through the file calls
// of a user process, and compares the results with what the handlers noted in g_probe. The
// parameterised suite checks one positioned read or write per row; the other tests cover stat, the
// moving file position and handler errors. The kernel is given the address of g_bin, so a test
// fills it before registering it and removes it before another test assigns it again.
bin_attribute g_bin;

struct BinCase {
	const char *name;
	bool write;
	// Zero means no limit: neither the offset nor the count is then cut to a record size.
	std::size_t size;
	std::int64_t offset;
	std::size_t count;
	long result;
	// Zero when the request is answered without reaching a handler.
	int calls;
	std::int64_t seen_off; // what the handler got, when called
	std::size_t seen_count;
};

class BinClamp : public FsTest, public ::testing::WithParamInterface<BinCase> {};

TEST_P(BinClamp, HandlerSeesTheClampedRequest)
{
	const auto &c = GetParam();
	g_bin = bin_attribute{{"b", 0644}, c.size, nullptr, probe_bin_read, probe_bin_write, nullptr};
	kobject *d = mkdir("d");
	ASSERT_EQ(add(d, g_bin), 0);
	int fd = open("/d/b", O_RDWR);
	ASSERT_GE(fd, 0);
	// The spare byte keeps the buffer non-empty in the rows where count is 0.
	std::vector<char> buf(c.count + 1, 'w');
	long r = c.write ? vk::fs::pwrite(proc, fd, buf.data(), c.count, c.offset)
			 : vk::fs::pread(proc, fd, buf.data(), c.count, c.offset);
	EXPECT_EQ(r, c.result);
	EXPECT_EQ(g_probe.bin_calls, c.calls);
	// Without a call the probe still holds its initial offset of -1, which would not match the
	// zeros in the table.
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

// Reads and writes differ at the end of the record: a read there returns 0, a write -EFBIG, even
// for zero bytes. The page limit comes on top of the record limit, so 65536 bytes at offset 100 of
// a 65536-byte record leave 65436 and then become 4096.
INSTANTIATE_TEST_SUITE_P(
	Kernfs, BinClamp,
	::testing::Values(
		BinCase{"ReadZeroCount", false, 24, 0, 0, 0, 0, 0, 0},
		BinCase{"ReadWithin", false, 24, 4, 8, 8, 1, 4, 8},
		BinCase{"ReadCutAtSize", false, 24, 20, 8, 4, 1, 20, 4},
		BinCase{"ReadAtSize", false, 24, 24, 8, 0, 0, 0, 0},
		BinCase{"ReadPastSize", false, 24, 100, 8, 0, 0, 0, 0},
		BinCase{"ReadSizeZeroPassesAll", false, 0, 0x100000004LL, 8, 8, 1, 0x100000004LL, 8},
		BinCase{"ReadOnePageAtMost", false, 0, 0, 10000, 4096, 1, 0, 4096},
		BinCase{"ReadLargeRecordOnePage", false, 65536, 100, 65536, 4096, 1, 100, 4096},
		BinCase{"WriteWithin", true, 8, 0, 8, 8, 1, 0, 8},
		BinCase{"WriteCutAtSize", true, 8, 4, 8, 4, 1, 4, 4},
		BinCase{"WriteAtSizeIsEFBIG", true, 8, 8, 1, -EFBIG, 0, 0, 0},
		BinCase{"WriteZeroAtSizeIsEFBIG", true, 8, 8, 0, -EFBIG, 0, 0, 0},
		BinCase{"WriteZeroCount", true, 8, 0, 0, 0, 0, 0, 0},
		BinCase{"WriteSizeZeroPassesAll", true, 0, 0x40000000LL, 4, 4, 1, 0x40000000LL, 4},
		BinCase{"WriteOnePageAtMost", true, 0, 0, 70000, 4096, 1, 0, 4096}),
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
	// Only 24 - 16 = 8 bytes remain, which moves the position to 24 and leaves nothing for the
	// third read.
	auto [r2, b] = read(fd, 16);
	auto [r3, c] = read(fd, 16);
	EXPECT_EQ(r1, 16);
	EXPECT_EQ(r2, 8);
	EXPECT_EQ(r3, 0);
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
	g_bin = bin_attribute{{"w", 0200}, 0, nullptr, nullptr, probe_bin_write, nullptr};
	kobject *d = mkdir("d");
	ASSERT_EQ(add(d, g_bin), 0);
	int fd = open("/d/w", O_WRONLY);
	EXPECT_EQ(write(fd, "abcd"), 4);
	EXPECT_EQ(g_probe.written, "abcd");
	EXPECT_EQ(vk::fs::lseek(proc, fd, 0, SEEK_CUR), 4);
	// The failing write must still reach the handler at offset 4, yet leave the file position
	// where the first write put it.
	g_probe.bin_result = -EBUSY;
	EXPECT_EQ(write(fd, "efgh"), -EBUSY);
	EXPECT_EQ(g_probe.bin_off, 4);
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
