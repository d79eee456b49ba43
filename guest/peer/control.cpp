/*
 * Serves the board's control files over a Unix stream socket, and holds the client that talks to
 * it. Once listen_at has opened the socket, each serve_one takes one connection, splits the
 * request at its first newline and hands it to read or write, which go to the board. After a
 * write, the spidev node is renamed to match the board's nodev fault; the destructor puts it back.
 * control_client sends one request and turns the answer into output and an exit status.
 */
#include "control.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "vsim/faults.hpp"

namespace vguest {
namespace {

constexpr std::size_t kMaxRequest = 64 * 1024;

bool fill_address(sockaddr_un &a, const std::string &path)
{
	// The terminating null must fit too, so a length equal to sun_path's size is refused: with
	// Linux's 108 bytes, 107 characters is the longest path.
	if (path.size() >= sizeof(a.sun_path))
		return false;
	std::memset(&a, 0, sizeof(a));
	a.sun_family = AF_UNIX;
	std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
	return true;
}

bool write_all(int fd, std::string_view s)
{
	while (!s.empty()) {
		const ssize_t n = ::write(fd, s.data(), s.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		// write may take only part of the text; the rest goes round again.
		s.remove_prefix(static_cast<std::size_t>(n));
	}
	return true;
}

// Up to the peer's end of sending, at most limit bytes; false on an error or
// a longer text.
bool read_all(int fd, std::string &out, std::size_t limit)
{
	char buf[4096];
	for (;;) {
		const ssize_t n = ::read(fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		if (n == 0)
			return true;
		out.append(buf, static_cast<std::size_t>(n));
		if (out.size() > limit)
			return false;
	}
}

// The faults that act inside the spidev driver (a setting that reads back
// wrong, a settings request that fails) cannot be made in the guest, whose
// spidev is the kernel's own.
bool needs_own_spidev(const vsim::Faults &f)
{
	if (f.readback_mode || f.readback_bits || f.readback_speed)
		return true;
	// A failing message is allowed, since Wire::serve_one can report it as the status of its
	// reply.
	for (const auto &[request, e] : f.ioctl_errno)
		if (request != vsim::SpiRequest::Message)
			return true;
	return false;
}

} // namespace

Control::Control(vsim::Board &board, std::string spidev_path)
	: board_(board), spidev_path_(std::move(spidev_path)), hidden_path_(spidev_path_ + ".nodev")
{
}

Control::~Control()
{
	if (hidden_)
		::rename(hidden_path_.c_str(), spidev_path_.c_str());
	if (listen_fd_ >= 0) {
		::close(listen_fd_);
		::unlink(socket_path_.c_str());
	}
}

int Control::listen_at(const std::string &path)
{
	sockaddr_un a;
	if (!fill_address(a, path))
		return -ENAMETOOLONG;
	const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -errno;
	::unlink(path.c_str());
	if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0 || ::listen(fd, 8) < 0) {
		// Kept before close, which may change errno.
		const int e = errno;
		::close(fd);
		return -e;
	}
	// Set only once listening, so the destructor leaves the path alone after a failure here.
	listen_fd_ = fd;
	socket_path_ = path;
	return 0;
}

std::string Control::read(std::string_view name) const
{
	return board_.control_read(name);
}

int Control::write(std::string_view name, std::string_view text)
{
	if (name == "fault") {
		// The text is tried on a copy of the current faults, so a refusal here leaves the board as
		// it was. Text that apply rejects goes on to control_write, whose result the caller gets.
		vsim::Faults probe;
		{
			vk::MutexLock g(board_.lock());
			probe = board_.faults();
		}
		if (probe.apply(text) == 0 && needs_own_spidev(probe))
			return -EOPNOTSUPP;
	}
	const int r = board_.control_write(name, text);
	sync_node();
	return r;
}

void Control::sync_node()
{
	bool nodev;
	{
		vk::MutexLock g(board_.lock());
		nodev = board_.faults().nodev;
	}
	// hidden_ changes only when the rename worked, so a failed one is tried again after the next
	// write.
	if (nodev != hidden_) {
		const auto &from = nodev ? spidev_path_ : hidden_path_;
		const auto &to = nodev ? hidden_path_ : spidev_path_;
		if (::rename(from.c_str(), to.c_str()) == 0)
			hidden_ = nodev;
		else
			std::fprintf(stderr, "vumopeer: nodev: rename %s: %s\n", from.c_str(), std::strerror(errno));
	}
}

void Control::serve_one()
{
	const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
	if (fd < 0)
		return;
	// The client sends its whole request at once; one that stalls must not stall the wire.
	timeval tv{1, 0};
	::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
	std::string req;
	std::string answer;
	if (!read_all(fd, req, kMaxRequest)) {
		answer = std::to_string(-EMSGSIZE) + "\n";
	} else {
		// "set fault\nX" gives the head "set fault" and the text "X"; without a newline the whole
		// request is the head and the text is empty.
		const auto nl = req.find('\n');
		const std::string_view head = std::string_view(req).substr(0, nl);
		const std::string_view text = nl == std::string::npos ? std::string_view() : std::string_view(req).substr(nl + 1);
		if (head.starts_with("get "))
			answer = "0\n" + read(head.substr(4));
		else if (head.starts_with("set "))
			answer = std::to_string(write(head.substr(4), text)) + "\n";
		else
			answer = std::to_string(-EINVAL) + "\n";
	}
	write_all(fd, answer);
	::close(fd);
}

int control_client(const std::string &socket_path, int argc, char **argv)
{
	if (argc < 1) {
		std::fprintf(stderr, "usage: vumopeer ctl NAME [TEXT... | -]\n");
		return 2;
	}
	const std::string name = argv[0];
	std::string req;
	if (argc == 1) {
		req = "get " + name + "\n";
	} else {
		req = "set " + name + "\n";
		if (argc == 2 && std::strcmp(argv[1], "-") == 0) {
			std::string in;
			if (!read_all(STDIN_FILENO, in, kMaxRequest)) {
				std::fprintf(stderr, "vumopeer ctl: standard input unreadable or too long\n");
				return 1;
			}
			req += in;
		} else {
			// The words are joined by single spaces: arguments a and b send "a b" and a newline.
			for (int i = 1; i < argc; i++)
				req += std::string(i > 1 ? " " : "") + argv[i];
			req += "\n";
		}
	}

	sockaddr_un a;
	if (!fill_address(a, socket_path)) {
		std::fprintf(stderr, "vumopeer ctl: socket path too long\n");
		return 1;
	}
	const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0) {
		std::fprintf(stderr, "vumopeer ctl: %s: %s (is vumopeer running?)\n", socket_path.c_str(),
			     std::strerror(errno));
		return 1;
	}
	std::string answer;
	// The shutdown ends the request: the server's read_all returns success only at the end of
	// sending, so without it no answer to the request would come.
	if (!write_all(fd, req) || ::shutdown(fd, SHUT_WR) < 0 || !read_all(fd, answer, 64 * 1024 * 1024)) {
		std::fprintf(stderr, "vumopeer ctl: %s: %s\n", socket_path.c_str(), std::strerror(errno));
		::close(fd);
		return 1;
	}
	::close(fd);
	const auto nl = answer.find('\n');
	int status = 0;
	if (nl == std::string::npos || std::sscanf(answer.c_str(), "%d", &status) != 1) {
		std::fprintf(stderr, "vumopeer ctl: no answer from the peer\n");
		return 1;
	}
	if (status < 0) {
		std::fprintf(stderr, "vumopeer ctl: %s: %s\n", name.c_str(), std::strerror(-status));
		return 1;
	}
	// Written by length, not as a C string, so zero bytes in a binary file come through.
	return write_all(STDOUT_FILENO, std::string_view(answer).substr(nl + 1)) ? 0 : 1;
}

} // namespace vguest
