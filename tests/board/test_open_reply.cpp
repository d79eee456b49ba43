// The OPEN reply the board builds itself against the one libfuse builds: the
// same bytes, but for the parallel-writes flag, which only a kernel that knows
// it (its INIT says protocol 7.36 or later) is sent. The requests are fed to a
// libfuse session through its custom I/O, so no mount is needed.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include "hand_fed_session.hpp"
#include "vboard/open_reply.hpp"

namespace boardtest {
namespace {

// The parts of OPEN used here.
struct OpenIn {
	std::uint32_t flags, open_flags;
};
constexpr std::uint32_t kParallelDirectWrites = 1u << 6;

// One session's traffic: the replies libfuse wrote, and how the board's open answers.
struct Session {
	std::vector<std::vector<unsigned char>> replies;
	bool offered = false; // what init learnt
	bool ours = false;    // open answers with reply_open instead of fuse_reply_open
	bool parallel = false;
	fuse_file_info opened{}; // the fields open sets
};

Session &session_of(fuse_req_t req) { return *static_cast<Session *>(fuse_req_userdata(req)); }

ssize_t capture(int, iovec *iov, int count, void *userdata)
{
	std::vector<unsigned char> bytes;
	for (int i = 0; i < count; ++i) {
		auto *p = static_cast<unsigned char *>(iov[i].iov_base);
		bytes.insert(bytes.end(), p, p + iov[i].iov_len);
	}
	static_cast<Session *>(userdata)->replies.push_back(bytes);
	return static_cast<ssize_t>(bytes.size());
}

void op_init(void *userdata, fuse_conn_info *conn)
{
	static_cast<Session *>(userdata)->offered = vboard::offers_parallel_writes(*conn);
}
void op_open(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
{
	Session &s = session_of(req);
	fi->fh = 0x1122334455667788ull;
	fi->direct_io = s.opened.direct_io;
	fi->keep_cache = s.opened.keep_cache;
	fi->nonseekable = s.opened.nonseekable;
	fi->noflush = s.opened.noflush;
	if (s.ours)
		vboard::reply_open(req, *fi, s.parallel);
	else
		fuse_reply_open(req, fi);
}

// Runs INIT with the kernel's minor version, then one OPEN; returns the OPEN reply.
std::vector<unsigned char> open_reply(Session &s, std::uint32_t kernel_minor)
{
	fuse_lowlevel_ops ops{};
	ops.init = op_init;
	ops.open = op_open;
	{
		HandFedSession se(ops, &s, capture);
		EXPECT_TRUE(se);
		if (!se)
			return {};
		se.init(kernel_minor);
		se.send(kOpOpen, 2, OpenIn{O_WRONLY, 0});
	}
	EXPECT_EQ(s.replies.size(), 2u);
	return s.replies.size() == 2 ? s.replies[1] : std::vector<unsigned char>{};
}

std::uint32_t flags_of(const std::vector<unsigned char> &reply)
{
	std::uint32_t f = 0;
	std::memcpy(&f, reply.data() + sizeof(OutHeader) + 8, sizeof f);
	return f;
}

struct FlagsCase {
	const char *name;
	bool direct_io, keep_cache, nonseekable, noflush;
	bool parallel_sent; // parallel writes need direct I/O
};
void PrintTo(const FlagsCase &c, std::ostream *os) { *os << c.name; }

class OpenReply : public testing::TestWithParam<FlagsCase> {};

TEST_P(OpenReply, IsLibfusesRecordWithTheParallelFlagAdded)
{
	const FlagsCase &c = GetParam();
	auto opened = [&](Session &s) {
		s.opened.direct_io = c.direct_io;
		s.opened.keep_cache = c.keep_cache;
		s.opened.nonseekable = c.nonseekable;
		s.opened.noflush = c.noflush;
	};
	Session theirs, ours_without, ours_with;
	opened(theirs);
	opened(ours_without);
	opened(ours_with);
	ours_without.ours = ours_with.ours = true;
	ours_with.parallel = true;
	const auto expected = open_reply(theirs, 36);
	ASSERT_EQ(expected.size(), sizeof(OutHeader) + 16);
	EXPECT_EQ(open_reply(ours_without, 36), expected);
	auto with = open_reply(ours_with, 36);
	ASSERT_EQ(with.size(), expected.size());
	EXPECT_EQ(flags_of(with), flags_of(expected) | (c.parallel_sent ? kParallelDirectWrites : 0));
	std::memcpy(with.data() + sizeof(OutHeader) + 8, expected.data() + sizeof(OutHeader) + 8, 4);
	EXPECT_EQ(with, expected) << "beyond the flags word";
}

INSTANTIATE_TEST_SUITE_P(Flags, OpenReply,
			 testing::Values(FlagsCase{"the_boards_files", true, false, false, true, true},
					 FlagsCase{"every_flag", true, true, true, true, true},
					 FlagsCase{"cached", false, true, false, false, false},
					 FlagsCase{"none", false, false, false, false, false}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(OpenReply, OfferedFromProtocolSevenThirtySix)
{
	for (std::uint32_t minor : {31u, 35u, 36u, 40u}) {
		Session s;
		open_reply(s, minor);
		EXPECT_EQ(s.offered, minor >= 36) << "7." << minor;
	}
}

} // namespace
} // namespace boardtest
