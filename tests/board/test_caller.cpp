// A read's interrupt becomes its process's signal whether the host sent it before
// the read was about to wait in the kernel or after: the interrupt is hooked up by
// another thread, and only then, so one that came first must not be lost. Each
// read is fed to a libfuse session by hand; its handler sends the INTERRUPT itself
// at the point the case names.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include "hand_fed_session.hpp"
#include "vboard/caller.hpp"
#include "vk/kernel.hpp"

namespace boardtest {
namespace {

enum class When { Before, After, Never };
struct Case {
	const char *name;
	vboard::Caller::Sleeps sleeps;
	bool waits; // the call is about to wait in the kernel
	When interrupt; // the host's INTERRUPT, against that moment
	bool signalled;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

struct Session {
	HandFedSession *se = nullptr;
	const Case *c = nullptr;
	std::optional<vk::Process> process; // outlives the caller, which waits for its hook-up
	unsigned replies = 0;
};

constexpr std::uint64_t kRead = 2;

void interrupt(Session &s) { s.se->send(kOpInterrupt, kRead + 1, InterruptIn{kRead}); }

void op_read(fuse_req_t req, fuse_ino_t, size_t, off_t, fuse_file_info *)
{
	auto &s = *static_cast<Session *>(fuse_req_userdata(req));
	{
		vboard::Caller caller(req, s.c->sleeps);
		s.process = caller.process();
		if (s.c->interrupt == When::Before)
			interrupt(s);
		if (s.c->waits)
			vboard::Caller::about_to_block();
		if (s.c->interrupt == When::After)
			interrupt(s);
	}
	fuse_reply_err(req, EINTR);
}

ssize_t count_reply(int, iovec *iov, int count, void *userdata)
{
	++static_cast<Session *>(userdata)->replies;
	ssize_t n = 0;
	for (int i = 0; i < count; ++i)
		n += static_cast<ssize_t>(iov[i].iov_len);
	return n;
}

class Interrupt : public testing::TestWithParam<Case> {};

TEST_P(Interrupt, ReachesTheProcessOfACallThatWaits)
{
	const Case &c = GetParam();
	vk::Kernel kernel;
	Session s;
	s.c = &c;
	fuse_lowlevel_ops ops{};
	ops.read = op_read;
	HandFedSession se(ops, &s, count_reply);
	ASSERT_TRUE(se);
	s.se = &se;
	se.init(36);
	se.send(kOpRead, kRead, ReadIn{1, 0, 4096, 0, 0, 0, 0}, 2);
	EXPECT_EQ(s.replies, 2u); // INIT's and the read's; an INTERRUPT gets none
	ASSERT_TRUE(s.process);
	EXPECT_EQ(s.process->signal_pending(), c.signalled);
}

using S = vboard::Caller::Sleeps;
INSTANTIATE_TEST_SUITE_P(Table, Interrupt,
			 testing::Values(Case{"before_the_wait", S::Maybe, true, When::Before, true},
					 Case{"after_the_wait", S::Maybe, true, When::After, true},
					 Case{"waits_uninterrupted", S::Maybe, true, When::Never, false},
					 Case{"call_that_cannot_sleep", S::Never, true, When::Before, false}),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace boardtest
