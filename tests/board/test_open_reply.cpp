// The OPEN reply the board builds itself against the one libfuse builds: the
// same bytes, but for the parallel-writes flag, which only a kernel that knows
// it (its INIT says protocol 7.36 or later) is sent. The requests are fed to a
// libfuse session through its custom I/O, so no mount is needed.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include "vboard/open_reply.hpp"

namespace {

// The FUSE protocol's request header and the parts of INIT and OPEN used here.
struct InHeader {
	std::uint32_t len, opcode;
	std::uint64_t unique, nodeid;
	std::uint32_t uid, gid, pid;
	std::uint16_t total_extlen, padding;
};
struct InitIn {
	std::uint32_t major, minor, max_readahead, flags, flags2, unused[11];
};
struct OpenIn {
	std::uint32_t flags, open_flags;
};
struct OutHeader {
	std::uint32_t len;
	std::int32_t error;
	std::uint64_t unique;
};
constexpr std::uint32_t kOpOpen = 14, kOpInit = 26;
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
ssize_t no_read(int, void *, size_t, void *) { return 0; }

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

template <class Arg>
void send(fuse_session *se, std::uint32_t opcode, std::uint64_t unique, const Arg &arg)
{
	std::vector<unsigned char> msg(sizeof(InHeader) + sizeof(Arg));
	InHeader h{static_cast<std::uint32_t>(msg.size()), opcode, unique, 1, 0, 0, 1, 0, 0};
	std::memcpy(msg.data(), &h, sizeof h);
	std::memcpy(msg.data() + sizeof h, &arg, sizeof arg);
	fuse_buf buf{};
	buf.size = msg.size();
	buf.mem = msg.data();
	fuse_session_process_buf(se, &buf);
}

// Runs INIT with the kernel's minor version, then one OPEN; returns the OPEN reply.
std::vector<unsigned char> open_reply(Session &s, std::uint32_t kernel_minor)
{
	fuse_lowlevel_ops ops{};
	ops.init = op_init;
	ops.open = op_open;
	fuse_args args = FUSE_ARGS_INIT(0, nullptr);
	fuse_opt_add_arg(&args, "board_tests");
	fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, &s);
	fuse_opt_free_args(&args);
	EXPECT_NE(se, nullptr);
	if (!se)
		return {};
	const fuse_custom_io io{capture, no_read, nullptr, nullptr};
	EXPECT_EQ(fuse_session_custom_io(se, &io, ::open("/dev/null", O_RDWR | O_CLOEXEC)), 0);
	send(se, kOpInit, 1, InitIn{7, kernel_minor, 0, 0, 0, {}});
	send(se, kOpOpen, 2, OpenIn{O_WRONLY, 0});
	fuse_session_destroy(se);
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
