// Text attributes through vk::fs, one kernfs fact per case.
#include "fs_fixture.hpp"

#include "vk/log.hpp"

namespace fstest {
namespace {

// Adds one text attribute as /t/value, drives it through file calls and compares the results with
// what the probe handlers recorded. g_probe is both input and record: a test sets the text or a
// forced result before a call, then reads the counters and copied data after it. Parameterised
// tests replay read scripts, store sizes and caller names, while the others each pin down one area
// such as page zeroing, open modes or path lookup. The fixture adds the file before each test and
// removes it before dropping its directory.
kobj_attribute g_rw = __ATTR(value, 0644, probe_show, probe_store);

class TextAttr : public FsTest {
protected:
	kobject *dir = nullptr;
	void SetUp() override
	{
		FsTest::SetUp();
		dir = mkdir("t");
		ASSERT_EQ(add(dir, g_rw), 0);
	}
	void TearDown() override
	{
		remove(dir, g_rw);
		put(dir);
	}
};

// A sequence of reads, preads and seeks with the result and the show() count after each.
struct Step {
	// Read moves the file position, Pread brings its own offset and leaves the position alone, and
	// Seek counts from the start of the file.
	enum Op { Read, Pread, Seek } op;
	std::int64_t arg; // count for Read, offset for Pread and Seek
	std::size_t count; // Pread's count
	long result;
	std::string data;
	// A running total, so a step served from the buffer repeats the number of the step before.
	int shows;
};

struct ReadScript {
	const char *name;
	std::string text;
	std::vector<Step> steps;
};

class ReadBuffering : public TextAttr, public ::testing::WithParamInterface<ReadScript> {};

TEST_P(ReadBuffering, ShowRunsOnlyWhereKernfsRunsIt)
{
	g_probe.text = GetParam().text;
	int fd = open("/t/value", O_RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(g_probe.show_calls, 0) << "show() must not run at open";
	int i = 0;
	for (const auto &s : GetParam().steps) {
		SCOPED_TRACE("step " + std::to_string(i++));
		std::string buf(4096, '\0');
		long r = 0;
		if (s.op == Step::Read)
			r = vk::fs::read(proc, fd, buf.data(), static_cast<std::size_t>(s.arg));
		else if (s.op == Step::Pread)
			r = vk::fs::pread(proc, fd, buf.data(), s.count, s.arg);
		else
			r = vk::fs::lseek(proc, fd, s.arg, SEEK_SET);
		EXPECT_EQ(r, s.result);
		// A zero or negative result has no bytes to compare.
		if (s.op != Step::Seek && r > 0) {
			EXPECT_EQ(buf.substr(0, static_cast<std::size_t>(r)), s.data);
		}
		EXPECT_EQ(g_probe.show_calls, s.shows);
	}
	close(fd);
}

// The buffer serves a read only if it starts where the last one ended. In
// PreadElsewhereShowsAgainAndSkipsAhead the first read ends at 2, so the pread at 4 runs show()
// again and skips four bytes to give "ef"; that ends at 6, so the pread at 1 shows a third time.
// With empty text the end stays at 0, so seeking to 0 is no move and show() does not run again.
INSTANTIATE_TEST_SUITE_P(
	Kernfs, ReadBuffering,
	::testing::Values(
		ReadScript{"FirstReadShowsLaterReadsUseTheBuffer",
			   "abcdef",
			   {{Step::Read, 2, 0, 2, "ab", 1}, {Step::Read, 2, 0, 2, "cd", 1}, {Step::Read, 10, 0, 2, "ef", 1}}},
		ReadScript{"ReadAtTheEndReturnsZeroWithoutShow",
			   "abc",
			   {{Step::Read, 10, 0, 3, "abc", 1}, {Step::Read, 10, 0, 0, "", 1}, {Step::Read, 10, 0, 0, "", 1}}},
		ReadScript{"SeekToZeroShowsAgain",
			   "abc",
			   {{Step::Read, 10, 0, 3, "abc", 1}, {Step::Seek, 0, 0, 0, "", 1}, {Step::Read, 10, 0, 3, "abc", 2}}},
		ReadScript{"PreadElsewhereShowsAgainAndSkipsAhead",
			   "abcdef",
			   {{Step::Read, 2, 0, 2, "ab", 1}, {Step::Pread, 4, 10, 2, "ef", 2}, {Step::Pread, 1, 10, 5, "bcdef", 3}}},
		ReadScript{"PreadWhereTheLastReadEndedUsesTheBuffer",
			   "abcdef",
			   {{Step::Read, 2, 0, 2, "ab", 1}, {Step::Pread, 2, 2, 2, "cd", 1}}},
		ReadScript{"FirstReadAtAnOffsetShows",
			   "abcdef",
			   {{Step::Pread, 3, 10, 3, "def", 1}, {Step::Read, 10, 0, 6, "abcdef", 2}}},
		ReadScript{"ReadPastTheTextShowsAndReturnsZero",
			   "abc",
			   {{Step::Pread, 100, 10, 0, "", 1}, {Step::Pread, 100, 10, 0, "", 1}}},
		ReadScript{"EmptyTextIsShownOnce",
			   "",
			   {{Step::Read, 10, 0, 0, "", 1}, {Step::Read, 10, 0, 0, "", 1}, {Step::Seek, 0, 0, 0, "", 1},
			    {Step::Read, 10, 0, 0, "", 1}}}),
	[](const auto &info) { return std::string(info.param.name); });

// A handler may return more than it wrote, and those bytes reach the reader. Zeroing the page
// before show() makes them NULs instead of leftovers.
TEST_F(TextAttr, ShowGetsAZeroedPage)
{
	g_probe.text = "";
	g_probe.show_result = 8; // claims 8 bytes without writing them
	int fd = open("/t/value", O_RDONLY);
	auto [r, data] = read(fd, 100);
	EXPECT_EQ(r, 8);
	EXPECT_EQ(data, std::string(8, '\0'));
	ASSERT_EQ(g_probe.page_seen.size(), 4096u);
	EXPECT_EQ(g_probe.page_seen, std::vector<unsigned char>(4096, 0));
	close(fd);
}

TEST_F(TextAttr, APageAnotherFileFilledIsZeroedAgain)
{
	// Dirties the page, so that leftovers would be seen if the next file got it unzeroed. 4095 is
	// the largest result that a read returns uncut.
	g_probe.fill_page = true;
	g_probe.show_result = 4095;
	int first = open("/t/value", O_RDONLY);
	EXPECT_EQ(read(first, 4096).first, 4095);
	close(first); // its page is kept for the next file's show
	g_probe.fill_page = false;
	g_probe.text = "";
	g_probe.show_result = 8; // claims 8 bytes without writing them
	int fd = open("/t/value", O_RDONLY);
	auto [r, data] = read(fd, 100);
	EXPECT_EQ(r, 8);
	EXPECT_EQ(data, std::string(8, '\0'));
	EXPECT_EQ(g_probe.page_seen, std::vector<unsigned char>(4096, 0));
	close(fd);
}

// Closed files are reused for later opens: nothing of the old one may show.
TEST_F(TextAttr, AFileOpenedAfterOthersClosedStartsAfresh)
{
	g_probe.text = "hello";
	int first = open("/t/value", O_RDWR);
	// Leaves the file half read, at position 2 with a filled buffer, which the files opened later
	// must not inherit.
	EXPECT_EQ(read(first, 2).second, "he");
	EXPECT_EQ(vk::fs::poll(proc, first) & POLLPRI, 0); // the read took the event
	int second = open("/t/value", O_RDONLY);
	close(first);
	close(second);

	int wo = open("/t/value", O_WRONLY);
	int ro = open("/t/value", O_RDONLY);
	// New descriptors get numbers other than the closed ones, so a stale number fails with -EBADF,
	// as closing first again does below, instead of reaching a newer file.
	EXPECT_NE(wo, first);
	EXPECT_NE(ro, second);
	char b[4];
	EXPECT_EQ(vk::fs::read(proc, wo, b, sizeof b), -EBADF);
	EXPECT_EQ(vk::fs::write(proc, ro, "1", 1), -EBADF);
	EXPECT_EQ(vk::fs::lseek(proc, ro, 0, SEEK_CUR), 0);
	EXPECT_NE(vk::fs::poll(proc, ro) & POLLPRI, 0); // fresh: polls as changed
	// show() has already run for the first file, so the fresh one is checked by the increase: it
	// must run show() itself and not use the old buffer.
	const int shows = g_probe.show_calls;
	EXPECT_EQ(read(ro, 100).second, "hello");
	EXPECT_EQ(g_probe.show_calls, shows + 1);
	EXPECT_EQ(vk::fs::close(proc, first), -EBADF);
	close(wo);
	close(ro);
}

TEST_F(TextAttr, AFullPageIsCutTo4095WithALogLine)
{
	g_probe.fill_page = true;
	g_probe.show_result = 4096;
	int fd = open("/t/value", O_RDONLY);
	// Asks for 8192 bytes so that the read's own count is not what limits the result to 4095.
	auto [r, data] = read(fd, 8192);
	EXPECT_EQ(r, 4095);
	EXPECT_TRUE(vk::log::contains("returned bad count"));
	EXPECT_TRUE(vk::log::contains("fill_read_buffer: /t/value show returned bad count"));
	close(fd);
}

TEST_F(TextAttr, ANegativeShowIsTheReadError)
{
	g_probe.show_result = -EBUSY;
	int fd = open("/t/value", O_RDONLY);
	EXPECT_EQ(read(fd, 10).first, -EBUSY);
	// With -1 the probe returns its text as usual instead of an error. The failed read left the
	// position at 0, so this one runs show() again and gets the text from its start.
	g_probe.show_result = -1;
	EXPECT_EQ(read(fd, 10).second, "hello") << "a failed show leaves nothing buffered";
	EXPECT_EQ(g_probe.show_calls, 2);
	close(fd);
}

TEST_F(TextAttr, HandlersRunAsTheCallingProcess)
{
	int fd = open("/t/value", O_RDONLY);
	read(fd, 10);
	EXPECT_EQ(g_probe.show_comm, "cat");
	EXPECT_EQ(g_probe.show_pid, 321);
	close(fd);
}

// A caller whose name has to be looked up (the board reads /proc): looked up
// once, when a handler first asks for current, and cut as current->comm is.
int g_lookups = 0;
// look_up is a plain function with nowhere to keep state, so the name and the count are globals
// that each case sets before it makes its process.
std::string g_looked_up;
std::string look_up(pid_t)
{
	++g_lookups;
	return g_looked_up;
}

struct LookedUpName {
	const char *name;
	std::string looked_up;
	const char *comm;
};

class LookedUpNames : public TextAttr, public ::testing::WithParamInterface<LookedUpName> {};

TEST_P(LookedUpNames, OnceAndOnlyWhenAHandlerAsks)
{
	g_lookups = 0;
	g_looked_up = GetParam().looked_up;
	vk::Process caller(&look_up, 77);
	int fd = vk::fs::open(caller, "/t/value", O_RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(g_lookups, 0) << "nothing asked for the name yet";
	char buf[16];
	// 5 is the length of "hello", the probe's text when a test sets none.
	EXPECT_EQ(vk::fs::read(caller, fd, buf, sizeof buf), 5);
	EXPECT_EQ(vk::fs::pread(caller, fd, buf, sizeof buf, 0), 5); // a second show
	EXPECT_EQ(g_probe.show_calls, 2);
	EXPECT_EQ(g_probe.show_comm, GetParam().comm);
	EXPECT_EQ(g_probe.show_pid, 77);
	EXPECT_EQ(vk::fs::close(caller, fd), 0);
	// Both shows asked for the name, yet it was looked up once: the first answer is kept for the
	// caller.
	EXPECT_EQ(g_lookups, 1);
}

// current->comm has room for 15 characters and a NUL, so the fifteen-byte name passes whole and
// the twenty-character one loses its last five.
INSTANTIATE_TEST_SUITE_P(TextAttr, LookedUpNames,
			 ::testing::Values(LookedUpName{"Short", "cat", "cat"},
					   LookedUpName{"FifteenBytes", "fifteen-bytes-x", "fifteen-bytes-x"},
					   LookedUpName{"Longer", "a-name-of-twenty-chr", "a-name-of-twent"}),
			 [](const auto &info) { return std::string(info.param.name); });

struct StoreCase {
	const char *name;
	std::size_t count;
	int store_calls;
	std::size_t seen;
	long result;
};

class Store : public TextAttr, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(Store, GetsANulTerminatedCopyOfAtMostOnePage)
{
	const auto &c = GetParam();
	std::string data(c.count, 'a');
	// A running alphabet instead of one repeated letter, so that a shifted copy would not match.
	for (std::size_t i = 0; i < data.size(); ++i)
		data[i] = static_cast<char>('a' + i % 26);
	int fd = open("/t/value", O_WRONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(write(fd, data), c.result);
	EXPECT_EQ(g_probe.store_calls, c.store_calls);
	// An empty write returns 0 without calling store(), which leaves no copy to check.
	if (c.store_calls) {
		EXPECT_EQ(g_probe.stored, data.substr(0, c.seen));
		// For a full page the NUL lies just after the 4096 bytes, so the handler's buffer has to
		// be longer than a page.
		EXPECT_TRUE(g_probe.nul_after);
	}
	close(fd);
}

// Of 65536 bytes store() sees the first 4096 and the write returns 4096: a short write, whose
// remainder the caller would have to send in another call.
INSTANTIATE_TEST_SUITE_P(Kernfs, Store,
			 ::testing::Values(StoreCase{"Empty", 0, 0, 0, 0}, StoreCase{"Short", 5, 1, 5, 5},
					   StoreCase{"OnePage", 4096, 1, 4096, 4096},
					   StoreCase{"LongerThanAPage", 65536, 1, 4096, 4096}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(TextAttr, StoreIgnoresTheOffsetAndThePositionAdvancesByItsResult)
{
	int fd = open("/t/value", O_WRONLY);
	g_probe.store_result = 2;
	// pwrite leaves the position at 0. The write after it then adds store()'s 2, not the 3 bytes
	// it passed, and the failing one adds nothing, so both later checks find 2.
	EXPECT_EQ(vk::fs::pwrite(proc, fd, "12345", 5, 1000), 2);
	EXPECT_EQ(g_probe.stored, "12345");
	EXPECT_EQ(write(fd, "abc"), 2);
	EXPECT_EQ(vk::fs::lseek(proc, fd, 0, SEEK_CUR), 2) << "position moves by store()'s result";
	g_probe.store_result = -EINVAL;
	EXPECT_EQ(write(fd, "x"), -EINVAL);
	EXPECT_EQ(vk::fs::lseek(proc, fd, 0, SEEK_CUR), 2);
	close(fd);
}

TEST_F(TextAttr, StatReportsAPage)
{
	// The size is one page whatever the text's length, here 5 bytes, as that is known only once
	// show() has run.
	auto s = vk::fs::stat(proc, "/t/value");
	ASSERT_TRUE(s.ok());
	EXPECT_FALSE(s->is_dir);
	EXPECT_FALSE(s->is_binary);
	EXPECT_EQ(s->size, 4096u);
	// Octal with the file type above the permissions: 0100000 marks a regular file, 040000 a
	// directory.
	EXPECT_EQ(s->mode, static_cast<mode_t>(0100644));
	auto d = vk::fs::stat(proc, "/t");
	ASSERT_TRUE(d.ok());
	EXPECT_TRUE(d->is_dir);
	EXPECT_EQ(d->mode, static_cast<mode_t>(040755));
	EXPECT_EQ(vk::fs::stat(proc, "/t/none").error(), -ENOENT);
	// Going on below a file is -ENOTDIR, while a name missing from a directory is -ENOENT.
	EXPECT_EQ(vk::fs::stat(proc, "/t/value/x").error(), -ENOTDIR);
}

TEST_F(TextAttr, LseekStopsAt2GiBButPreadPassesLargeOffsets)
{
	int fd = open("/t/value", O_RDONLY);
	// 0x7fffffff is the last position lseek accepts; one more is -EINVAL. SEEK_END counts from the
	// reported size of 4096, not from the end of the text.
	EXPECT_EQ(vk::fs::lseek(proc, fd, 0x7fffffff, SEEK_SET), 0x7fffffff);
	EXPECT_EQ(vk::fs::lseek(proc, fd, 0x80000000LL, SEEK_SET), -EINVAL);
	EXPECT_EQ(vk::fs::lseek(proc, fd, -1, SEEK_SET), -EINVAL);
	EXPECT_EQ(vk::fs::lseek(proc, fd, 0, SEEK_END), 4096);
	EXPECT_EQ(vk::fs::lseek(proc, fd, 0, 7), -EINVAL);
	char b[8];
	// pread is not held to that limit: 4 GiB is simply past the text and gives 0 bytes, while a
	// negative offset is still refused.
	EXPECT_EQ(vk::fs::pread(proc, fd, b, 8, 0x100000000LL), 0);
	EXPECT_EQ(vk::fs::pread(proc, fd, b, 8, -1), -EINVAL);
	close(fd);
}

TEST_F(TextAttr, ReaddirListsInCreationOrder)
{
	// Static because sysfs keeps the pointer for as long as the file exists.
	static kobj_attribute second = __ATTR(second, 0444, probe_show, nullptr);
	ASSERT_EQ(add(dir, second), 0);
	kobject *sub = mkdir("sub", dir);
	auto r = vk::fs::readdir(proc, "/t");
	ASSERT_TRUE(r.ok());
	ASSERT_EQ(r->size(), 3u);
	EXPECT_EQ((*r)[0].name, "value");
	EXPECT_EQ((*r)[1].name, "second");
	EXPECT_EQ((*r)[2].name, "sub");
	EXPECT_TRUE((*r)[2].stat.is_dir);
	EXPECT_EQ(vk::fs::readdir(proc, "/t/value").error(), -ENOTDIR);
	auto root = vk::fs::readdir(proc, "/");
	ASSERT_TRUE(root.ok());
	// The root holds just the fixture's "t"; sub lies below it and is not listed here.
	ASSERT_EQ(root->size(), 1u);
	put(sub);
	remove(dir, second);
}

TEST_F(TextAttr, ReadAndWriteNeedTheMatchingOpenMode)
{
	int ro = open("/t/value", O_RDONLY);
	int wo = open("/t/value", O_WRONLY);
	char b[4];
	EXPECT_EQ(vk::fs::write(proc, ro, "1", 1), -EBADF);
	EXPECT_EQ(vk::fs::read(proc, wo, b, 4), -EBADF);
	// A number that belongs to no open file gives the same error as a wrong open mode.
	EXPECT_EQ(vk::fs::read(proc, 9999, b, 4), -EBADF);
	EXPECT_EQ(vk::fs::close(proc, 9999), -EBADF);
	close(ro);
	close(wo);
}

} // namespace
} // namespace fstest

namespace fstest {
namespace {

TEST_F(TextAttr, PathForms)
{
	// Paths start at the root with or without a leading slash, repeated slashes and "." drop out,
	// and ".." at the root stays there.
	for (const char *p : {"/t/value", "t/value", "//t//value", "/t/./value", "/t/../t/value", "/../t/value"}) {
		SCOPED_TRACE(p);
		auto s = vk::fs::stat(proc, p);
		ASSERT_TRUE(s.ok());
		EXPECT_EQ(s->size, 4096u);
	}
	for (const char *p : {"", "/", "/t/.."}) {
		SCOPED_TRACE(p);
		auto s = vk::fs::stat(proc, p);
		ASSERT_TRUE(s.ok());
		EXPECT_TRUE(s->is_dir);
	}
	EXPECT_EQ(vk::fs::stat(proc, "/T/value").error(), -ENOENT) << "names are case-sensitive";
}

ssize_t other_show(kobject *, kobj_attribute *, char *buf)
{
	std::memcpy(buf, "other", 5);
	return 5;
}
// Has the same file name as g_rw but other text, so what is read tells which attribute a path
// reached.
kobj_attribute g_other = __ATTR(value, 0444, other_show, nullptr);

// Paths found before are remembered: after a removal a path finds what is there now.
TEST_F(TextAttr, APathFindsWhatIsThereNow)
{
	kobject *u = mkdir("u");
	// The same attribute now backs two files, this one and the fixture's in /t; removing it from u
	// leaves the other in place.
	ASSERT_EQ(add(u, g_rw), 0);
	int fd = open("/u/value", O_RDONLY);
	EXPECT_EQ(read(fd, 100).second, "hello");
	close(fd);
	// The open above has already resolved this path, so a remembered result must be dropped here
	// or the next open would still succeed.
	remove(u, g_rw);
	EXPECT_EQ(open("/u/value", O_RDONLY), -ENOENT);
	ASSERT_EQ(add(u, g_other), 0);
	fd = open("/u/value", O_RDONLY);
	EXPECT_EQ(read(fd, 100).second, "other") << "the new attribute, not the removed one";
	close(fd);
	remove(u, g_other);
	put(u);
	EXPECT_EQ(vk::fs::stat(proc, "/u").error(), -ENOENT);
	u = mkdir("u");
	EXPECT_EQ(vk::fs::stat(proc, "/u/value").error(), -ENOENT) << "a new directory of the same name is empty";
	put(u);
}

} // namespace
} // namespace fstest
