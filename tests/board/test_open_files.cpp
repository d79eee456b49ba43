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
#include "hand_fed_session.hpp"
#include "vboard/control_dir.hpp"
#include "vboard/log_buffer.hpp"
#include "vboard/open_file.hpp"

namespace boardtest {
namespace {

struct PollIn {
	std::uint64_t fh, kh;
	std::uint32_t flags, events;
};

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
	{
		HandFedSession se(ops, &s, reply_out);
		ASSERT_TRUE(se);
		se.init(36);
		s.release = true;
		switch (c.request) {
		case Request::Read:
			se.send(kOpRead, 2, ReadIn{1, 0, 4096, 0, 0, 0, 0}, 2);
			break;
		case Request::ReadOn: // a later read, served from the copy the first one took
			s.release = false;
			se.send(kOpRead, 2, ReadIn{1, 0, 4, 0, 0, 0, 0}, 2);
			s.release = true;
			se.send(kOpRead, 3, ReadIn{1, 4, 4096, 0, 0, 0, 0}, 2);
			break;
		case Request::Poll:
			se.send(kOpPoll, 2, PollIn{1, 0, 0, 0}, 2);
			break;
		}
	}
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
} // namespace boardtest
