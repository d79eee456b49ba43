#include "vboard/caller.hpp"
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unistd.h>

namespace vboard {

namespace {

// Open /proc/<pid>/comm files by pid: a pread of an open one costs a seventh of
// open+read+close, and every request needs the name. A file of a process that
// has gone fails to read (also when its pid is reused) and is opened anew.
class CommFiles {
public:
	~CommFiles() { clear(); }

	std::string name(pid_t pid)
	{
		std::lock_guard lock(mutex_);
		for (int attempt = 0; attempt < 2; ++attempt) {
			auto it = fds_.find(pid);
			if (it == fds_.end()) {
				if (fds_.size() >= kMax)
					clear();
				std::string path = "/proc/" + std::to_string(pid) + "/comm";
				int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
				if (fd < 0)
					return "?";
				it = fds_.emplace(pid, fd).first;
			}
			char buf[64];
			ssize_t n = ::pread(it->second, buf, sizeof buf, 0);
			if (n > 0) {
				std::string comm(buf, static_cast<std::size_t>(n));
				while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0'))
					comm.pop_back();
				return comm;
			}
			::close(it->second);
			fds_.erase(it);
		}
		return "?";
	}

private:
	static constexpr std::size_t kMax = 256;
	void clear()
	{
		for (auto &[pid, fd] : fds_)
			::close(fd);
		fds_.clear();
	}

	std::mutex mutex_;
	std::unordered_map<pid_t, int> fds_;
};

} // namespace

std::string command_name(pid_t pid)
{
	static CommFiles files;
	if (pid <= 0)
		return "?";
	return files.name(pid);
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
	// The name is read from /proc only if the kernel asks for it.
	return vk::Process(&command_name, ctx->pid, vk::Cred{ctx->uid, ctx->gid});
}

void on_interrupt(fuse_req_t, void *data)
{
	static_cast<const vk::Process *>(data)->raise_signal();
}

} // namespace

Caller::Caller(fuse_req_t req, Sleeps sleeps)
	: req_(sleeps == Sleeps::Maybe ? req : nullptr), process_(process_of(req))
{
	enter_user_thread();
	if (req_)
		fuse_req_interrupt_func(req_, on_interrupt, &process_);
}

Caller::~Caller()
{
	// Taking the request's lock here waits out an interrupt callback in progress.
	if (req_)
		fuse_req_interrupt_func(req_, nullptr, nullptr);
}

} // namespace vboard
