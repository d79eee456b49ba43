// The control files' open-file handlers against the host's release: once a reply
// has gone out, the caller may close at once and the RELEASE, served by another
// worker, frees the open file. So no handler may still hold the open file's lock,
// or touch it at all, when its reply goes out. Each request is fed to a libfuse
// session through its custom I/O (no mount); the reply writer checks the lock from
// another thread and then drops the last reference, as the release would.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>
#include "vboard/control_dir.hpp"
#include "vboard/log_buffer.hpp"
#include "vboard/open_file.hpp"

namespace {

struct InHeader {
	std::uint32_t len, opcode;
	std::uint64_t unique, nodeid;
	std::uint32_t uid, gid, pid;
	std::uint16_t total_extlen, padding;
};
struct InitIn {
	std::uint32_t major, minor, max_readahead, flags, flags2, unused[11];
};
struct ReadIn {
	std::uint64_t fh, offset;
	std::uint32_t size, read_flags;
	std::uint64_t lock_owner;
	std::uint32_t flags, padding;
};
struct PollIn {
	std::uint64_t fh, kh;
	std::uint32_t flags, events;
};
constexpr std::uint32_t kOpRead = 15, kOpInit = 26, kOpPoll = 40;

struct Session {
	std::shared_ptr<vboard::OpenFile> file; // the host's handle, until the reply
	bool release = false; // the caller closes once it has the next reply
	unsigned replies = 0;
	bool locked_at_reply = false; // the file's lock was held while its reply went out
};

Session &session_of(fuse_req_t req) { return *static_cast<Session *>(fuse_req_userdata(req)); }

ssize_t reply_out(int, iovec *iov, int count, void *userdata)
{
	auto &s = *static_cast<Session *>(userdata);
	ssize_t n = 0;
	for (int i = 0; i < count; ++i)
		n += static_cast<ssize_t>(iov[i].iov_len);
	++s.replies;
	if (s.release && s.file) {
		std::thread([&] {
			if (s.file->mutex.try_lock())
				s.file->mutex.unlock();
			else
				s.locked_at_reply = true;
		}).join();
		s.file.reset(); // the caller closed: its release frees the open file
	}
	return n;
}
ssize_t no_read(int, void *, size_t, void *) { return 0; }

void op_read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *)
{
	auto *f = session_of(req).file.get();
	std::visit([&](auto &kind) { kind.read(*f, req, size, off); }, f->kind);
}
void op_poll(fuse_req_t req, fuse_ino_t, fuse_file_info *, fuse_pollhandle *ph)
{
	auto *f = session_of(req).file.get();
	std::visit([&](auto &kind) { kind.poll(*f, req, ph); }, f->kind);
}

template <class Arg>
void send(fuse_session *se, std::uint32_t opcode, std::uint64_t unique, const Arg &arg)
{
	std::vector<unsigned char> msg(sizeof(InHeader) + sizeof(Arg));
	InHeader h{static_cast<std::uint32_t>(msg.size()), opcode, unique, 2, 0, 0, 1, 0, 0};
	std::memcpy(msg.data(), &h, sizeof h);
	std::memcpy(msg.data() + sizeof h, &arg, sizeof arg);
	fuse_buf buf{};
	buf.size = msg.size();
	buf.mem = msg.data();
	fuse_session_process_buf(se, &buf);
}

enum class Request { Read, ReadOn, Poll };
struct Case {
	const char *name;
	bool stream;
	Request request;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ReplyThenRelease : public testing::TestWithParam<Case> {};

TEST_P(ReplyThenRelease, LeavesTheOpenFileAlone)
{
	const Case &c = GetParam();
	vboard::LogBuffer log;
	log.append("line one\nline two\n");
	vboard::ControlFile control;
	control.name = c.stream ? "kmsg" : "adc_raw";
	if (c.stream)
		control.stream = &log;
	else
		control.show = [] { return std::string("1 2 3 4 5 6\n"); };

	Session s;
	vk::Process opener("cat", 100);
	if (c.stream)
		s.file = std::make_shared<vboard::OpenFile>(opener, std::in_place_type<vboard::StreamFile>, &control);
	else
		s.file = std::make_shared<vboard::OpenFile>(opener, std::in_place_type<vboard::SnapshotFile>, &control);

	fuse_lowlevel_ops ops{};
	ops.read = op_read;
	ops.poll = op_poll;
	fuse_args args = FUSE_ARGS_INIT(0, nullptr);
	fuse_opt_add_arg(&args, "board_tests");
	fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, &s);
	fuse_opt_free_args(&args);
	ASSERT_NE(se, nullptr);
	const fuse_custom_io io{reply_out, no_read, nullptr, nullptr};
	ASSERT_EQ(fuse_session_custom_io(se, &io, ::open("/dev/null", O_RDWR | O_CLOEXEC)), 0);
	send(se, kOpInit, 1, InitIn{7, 36, 0, 0, 0, {}});
	s.release = true;
	switch (c.request) {
	case Request::Read:
		send(se, kOpRead, 2, ReadIn{1, 0, 4096, 0, 0, 0, 0});
		break;
	case Request::ReadOn: // a later read, served from the copy the first one took
		s.release = false;
		send(se, kOpRead, 2, ReadIn{1, 0, 4, 0, 0, 0, 0});
		s.release = true;
		send(se, kOpRead, 3, ReadIn{1, 4, 4096, 0, 0, 0, 0});
		break;
	case Request::Poll:
		send(se, kOpPoll, 2, PollIn{1, 0, 0, 0});
		break;
	}
	fuse_session_destroy(se);
	EXPECT_GE(s.replies, 2u); // INIT's and the request's
	EXPECT_FALSE(s.file) << "no reply went out";
	EXPECT_FALSE(s.locked_at_reply) << "the open file's lock was held while its reply went out";
}

INSTANTIATE_TEST_SUITE_P(ControlFiles, ReplyThenRelease,
			 testing::Values(Case{"snapshot_read", false, Request::Read},
					 Case{"snapshot_read_on", false, Request::ReadOn},
					 Case{"stream_read", true, Request::Read},
					 Case{"stream_poll", true, Request::Poll}),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
