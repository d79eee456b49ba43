#include "vboard/caller.hpp"
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace vboard {

std::string command_name(pid_t pid)
{
	if (pid <= 0)
		return "?";
	std::string path = "/proc/" + std::to_string(pid) + "/comm";
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "?";
	char buf[64];
	ssize_t n = ::read(fd, buf, sizeof buf);
	::close(fd);
	if (n <= 0)
		return "?";
	std::string comm(buf, static_cast<std::size_t>(n));
	while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0'))
		comm.pop_back();
	return comm;
}

void enter_user_thread()
{
	thread_local std::unique_ptr<vk::UserThread> user;
	if (!user)
		user = std::make_unique<vk::UserThread>();
}

namespace {

vk::Process process_of(fuse_req_t req)
{
	const fuse_ctx *ctx = fuse_req_ctx(req);
	return vk::Process(command_name(ctx->pid), ctx->pid, vk::Cred{ctx->uid, ctx->gid});
}

void on_interrupt(fuse_req_t, void *data)
{
	static_cast<const vk::Process *>(data)->raise_signal();
}

} // namespace

Caller::Caller(fuse_req_t req) : req_(req), process_(process_of(req))
{
	enter_user_thread();
	fuse_req_interrupt_func(req_, on_interrupt, &process_);
}

Caller::~Caller()
{
	// Taking the request's lock here waits out an interrupt callback in progress.
	fuse_req_interrupt_func(req_, nullptr, nullptr);
}

} // namespace vboard
