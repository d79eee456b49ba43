// A libfuse session fed requests by hand through its custom I/O, so the board's
// request handlers run without a mount: the FUSE protocol's records the tests
// send, and a session whose replies go to a writer of the test's own.
#pragma once
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>
#include "vboard/fuse.hpp"

namespace boardtest {

struct InHeader {
	std::uint32_t len, opcode;
	std::uint64_t unique, nodeid;
	std::uint32_t uid, gid, pid;
	std::uint16_t total_extlen, padding;
};
struct InitIn {
	std::uint32_t major, minor, max_readahead, flags, flags2, unused[11];
};
struct OutHeader {
	std::uint32_t len;
	std::int32_t error;
	std::uint64_t unique;
};
struct ReadIn {
	std::uint64_t fh, offset;
	std::uint32_t size, read_flags;
	std::uint64_t lock_owner;
	std::uint32_t flags, padding;
};
struct InterruptIn {
	std::uint64_t unique;
};
constexpr std::uint32_t kOpOpen = 14, kOpRead = 15, kOpInit = 26, kOpInterrupt = 36, kOpPoll = 40;

class HandFedSession {
public:
	using ReplyWriter = ssize_t (*)(int, iovec *, int, void *userdata);

	// userdata goes to the operations (fuse_req_userdata) and to the writer.
	HandFedSession(const fuse_lowlevel_ops &ops, void *userdata, ReplyWriter writer)
	{
		fuse_args args = FUSE_ARGS_INIT(0, nullptr);
		fuse_opt_add_arg(&args, "board_tests");
		se_ = fuse_session_new(&args, &ops, sizeof ops, userdata);
		fuse_opt_free_args(&args);
		const fuse_custom_io io{writer, no_read, nullptr, nullptr};
		if (se_ && fuse_session_custom_io(se_, &io, ::open("/dev/null", O_RDWR | O_CLOEXEC)) != 0)
			close();
	}
	~HandFedSession() { close(); }
	HandFedSession(const HandFedSession &) = delete;
	HandFedSession &operator=(const HandFedSession &) = delete;

	explicit operator bool() const { return se_ != nullptr; }

	// One request, handled before this returns.
	template <class Arg>
	void send(std::uint32_t opcode, std::uint64_t unique, const Arg &arg, std::uint64_t nodeid = 1)
	{
		std::vector<unsigned char> msg(sizeof(InHeader) + sizeof(Arg));
		InHeader h{static_cast<std::uint32_t>(msg.size()), opcode, unique, nodeid, 0, 0, 1, 0, 0};
		std::memcpy(msg.data(), &h, sizeof h);
		std::memcpy(msg.data() + sizeof h, &arg, sizeof arg);
		fuse_buf buf{};
		buf.size = msg.size();
		buf.mem = msg.data();
		fuse_session_process_buf(se_, &buf);
	}
	void init(std::uint32_t kernel_minor) { send(kOpInit, 1, InitIn{7, kernel_minor, 0, 0, 0, {}}); }

	void close()
	{
		if (se_)
			fuse_session_destroy(se_);
		se_ = nullptr;
	}

private:
	static ssize_t no_read(int, void *, size_t, void *) { return 0; }

	fuse_session *se_ = nullptr;
};

} // namespace boardtest
