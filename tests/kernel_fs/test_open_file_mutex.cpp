// The handlers of one open file run one call at a time (kernfs's of->mutex):
// a second call through the same descriptor waits for the first, while calls
// through two descriptors of the same attribute run side by side, as the
// driver's busy answers assume.
#include "fs_fixture.hpp"

#include <memory>
#include <vector>

namespace fstest {
namespace {

constexpr long kSleep = 1000; // ticks each handler sleeps

// Each handler call as the ticks it entered and left at.
struct Span {
	std::uint64_t in, out;
};
std::vector<Span> g_spans;

void sleep_in_handler()
{
	Span s{vk::ticks_since_boot(), 0};
	schedule_timeout_uninterruptible(kSleep);
	s.out = vk::ticks_since_boot();
	g_spans.push_back(s);
}

ssize_t slow_show(kobject *, kobj_attribute *, char *buf)
{
	sleep_in_handler();
	buf[0] = 's';
	return 1;
}
ssize_t slow_store(kobject *, kobj_attribute *, const char *, size_t count)
{
	sleep_in_handler();
	return static_cast<ssize_t>(count);
}
ssize_t slow_bin_write(file *, kobject *, bin_attribute *, char *, loff_t, size_t count)
{
	sleep_in_handler();
	return static_cast<ssize_t>(count);
}

kobj_attribute g_text = __ATTR(text, 0644, slow_show, slow_store);
bin_attribute g_bin = __BIN_ATTR(bin, 0644, nullptr, slow_bin_write, 8);

enum class Call { Read, Write };

struct Case {
	const char *name;
	const char *path;
	Call first, second;
	bool one_descriptor;
	bool overlap; // the second handler call starts before the first ends
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class OpenFileMutex : public FsTest, public testing::WithParamInterface<Case> {};

TEST_P(OpenFileMutex, SerialisesOnlyCallsOfOneOpenFile)
{
	const Case &c = GetParam();
	g_spans.clear();
	kobject *d = mkdir("d");
	ASSERT_EQ(add(d, g_text), 0);
	ASSERT_EQ(add(d, g_bin), 0);
	// Write-only for the binary one, which has no read handler.
	const int flags = c.first == Call::Read ? O_RDWR : O_WRONLY;
	const int fd1 = open(c.path, flags);
	const int fd2 = c.one_descriptor ? fd1 : open(c.path, flags);
	ASSERT_GE(fd1, 0);
	ASSERT_GE(fd2, 0);
	vk::Process a("a", 601), b("b", 602);
	long got[2] = {0, 0};
	auto call = [&](const vk::Process &p, int fd, Call what, long &result) {
		char buf[8] = "1234567";
		result = what == Call::Read ? vk::fs::pread(p, fd, buf, 8, 0) : vk::fs::pwrite(p, fd, buf, 8, 0);
	};
	{
		vk::UserThreadRunner first([&] { call(a, fd1, c.first, got[0]); });
		vk::run_ticks(10); // the first is in its handler
		vk::UserThreadRunner second([&] { call(b, fd2, c.second, got[1]); });
		first.join();
		second.join();
	}
	EXPECT_GT(got[0], 0);
	EXPECT_GT(got[1], 0);
	ASSERT_EQ(g_spans.size(), 2u);
	const Span &one = g_spans[0], &two = g_spans[1];
	EXPECT_EQ(two.in < one.out, c.overlap) << "first " << one.in << ".." << one.out << ", second " << two.in
					       << ".." << two.out;
	close(fd1);
	if (fd2 != fd1)
		close(fd2);
	put(d);
}

INSTANTIATE_TEST_SUITE_P(
	Kernfs, OpenFileMutex,
	testing::Values(Case{"text_writes_one_fd", "/d/text", Call::Write, Call::Write, true, false},
			Case{"text_writes_two_fds", "/d/text", Call::Write, Call::Write, false, true},
			Case{"text_read_then_write_one_fd", "/d/text", Call::Read, Call::Write, true, false},
			Case{"bin_writes_one_fd", "/d/bin", Call::Write, Call::Write, true, false},
			Case{"bin_writes_two_fds", "/d/bin", Call::Write, Call::Write, false, true}),
	[](const auto &info) { return std::string(info.param.name); });

// read() and write() without an offset: the second call through the descriptor
// starts where the first ended, as the file position is the open file's.
TEST_F(FsTest, CallsThroughOneDescriptorGoOnFromEachOther)
{
	struct Case {
		const char *name;
		const char *path;
		Call what;
		long first, second; // what the first call and the one after it return
	};
	const Case cases[] = {
		{"text_reads", "/d/text", Call::Read, 1, 0},	   // the second is at the end of "s"
		{"bin_writes", "/d/bin", Call::Write, 8, -EFBIG}, // the second is at the end of the record
	};
	kobject *d = mkdir("d");
	ASSERT_EQ(add(d, g_text), 0);
	ASSERT_EQ(add(d, g_bin), 0);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const int fd = open(c.path, c.what == Call::Read ? O_RDONLY : O_WRONLY);
		ASSERT_GE(fd, 0);
		vk::Process a("a", 611), b("b", 612);
		long got[2] = {0, 0};
		auto call = [&](const vk::Process &p, long &result) {
			char buf[8] = "1234567";
			result = c.what == Call::Read ? vk::fs::read(p, fd, buf, 8) : vk::fs::write(p, fd, buf, 8);
		};
		{
			vk::UserThreadRunner first([&] { call(a, got[0]); });
			vk::run_ticks(10); // the first is in its handler
			vk::UserThreadRunner second([&] { call(b, got[1]); });
			first.join();
			second.join();
		}
		EXPECT_EQ(got[0], c.first);
		EXPECT_EQ(got[1], c.second);
		close(fd);
	}
	put(d);
}

} // namespace
} // namespace fstest
