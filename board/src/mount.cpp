#include "vboard/mount.hpp"
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <linux/fuse.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include "vboard/caller.hpp"
#include "vk/kernel.hpp"

namespace vboard {
namespace {

// libfuse reports why a mount failed through its log; while mounting the lines
// are kept for the one-line error, otherwise they go to standard error.
std::mutex log_mutex;
std::string *log_capture = nullptr;

void fuse_log_sink(enum fuse_log_level, const char *fmt, va_list ap)
{
	char buf[1024];
	std::vsnprintf(buf, sizeof buf, fmt, ap);
	std::string line(buf);
	while (!line.empty() && line.back() == '\n')
		line.pop_back();
	std::lock_guard lock(log_mutex);
	if (log_capture) {
		if (!log_capture->empty())
			*log_capture += "; ";
		*log_capture += line;
	} else {
		std::fprintf(stderr, "vumosim: %s\n", line.c_str());
	}
}

class CaptureFuseLog {
public:
	CaptureFuseLog()
	{
		fuse_set_log_func(fuse_log_sink);
		std::lock_guard lock(log_mutex);
		log_capture = &text_;
	}
	~CaptureFuseLog()
	{
		std::lock_guard lock(log_mutex);
		log_capture = nullptr;
	}
	std::string text()
	{
		std::lock_guard lock(log_mutex);
		return text_;
	}

private:
	std::string text_;
};

// The device is read and written by plain system calls: the C library's read()
// and writev() are cancellation points, which in a process with threads cost
// two atomic updates around every call. No worker is ever cancelled (a signal
// wakes one, and the call then fails with EINTR as before).
ssize_t device_read(int fd, void *buf, size_t len, void *)
{
	return static_cast<ssize_t>(::syscall(SYS_read, fd, buf, len));
}
ssize_t device_writev(int fd, struct iovec *iov, int count, void *)
{
	return static_cast<ssize_t>(::syscall(SYS_writev, fd, iov, count));
}

// The FUSE device as one worker reads it, with the worker's own buffer.
class DeviceReader : public WorkerPool::Worker {
public:
	explicit DeviceReader(fuse_session *se) : se_(se) {}
	~DeviceReader() override { std::free(buf_.mem); }
	int receive() override { return fuse_session_receive_buf(se_, &buf_); }
	// The handlers wait only in the emulated kernel (its block hook hands
	// reading over) or on a control file (the bridge says so), or answer at
	// once (refusals, and what the bridge does not serve: libfuse's ENOSYS);
	// a poll may wait for the open file's lock, held while a control file is
	// read.
	bool may_block() const override
	{
		return buf_.size < sizeof(fuse_in_header) ||
		       static_cast<const fuse_in_header *>(buf_.mem)->opcode == FUSE_POLL;
	}
	void handle() override
	{
		if (!hooked_) {
			vk::set_block_hook(
				[](void *) {
					Caller::about_to_block();
					WorkerPool::blocking_ahead();
				},
				nullptr);
			hooked_ = true;
		}
		fuse_session_process_buf(se_, &buf_);
	}

private:
	fuse_session *se_;
	fuse_buf buf_{};
	bool hooked_ = false; // the kernel's block hook is set for this thread
};

} // namespace

Mount::Mount(std::string dir, fuse_session *se, Bridge &bridge, bool private_mount)
	: dir_(std::move(dir)), se_(se), bridge_(bridge), private_(private_mount)
{
}

Result<std::unique_ptr<Mount>> Mount::create(const std::string &dir, Bridge &bridge,
					     std::function<void()> on_lost)
{
	bool allow_other = allow_other_permitted();
	std::string options = "default_permissions,fsname=vumosim,subtype=vumosim";
	if (allow_other)
		options += ",allow_other";

	CaptureFuseLog capture;
	fuse_args args = FUSE_ARGS_INIT(0, nullptr);
	fuse_opt_add_arg(&args, "vumosim");
	fuse_opt_add_arg(&args, "-o");
	fuse_opt_add_arg(&args, options.c_str());
	fuse_session *se = fuse_session_new(&args, &Bridge::operations(), sizeof(fuse_lowlevel_ops), bridge.userdata());
	fuse_opt_free_args(&args);
	if (!se)
		return Error{"cannot start a FUSE session: " + capture.text()};
	if (fuse_session_mount(se, dir.c_str()) != 0) {
		std::string why = capture.text();
		fuse_session_destroy(se);
		return Error{"cannot mount " + dir + (why.empty() ? "" : ": " + why)};
	}

	// Still mounted the usual way (unmounted by fuse_session_unmount); only the
	// device's reads and writes go through these.
	static const fuse_custom_io device_io{.writev = device_writev, .read = device_read, .splice_receive = nullptr, .splice_send = nullptr};
	fuse_session_custom_io(se, &device_io, fuse_session_fd(se));

	std::unique_ptr<Mount> m(new Mount(dir, se, bridge, !allow_other));
	m->on_lost_ = std::move(on_lost);
	bridge.attach(se);
	// Workers block in read(): a few stand ready, more are started while
	// requests sleep in the driver, up to a bound well above the number of
	// processes that use a board.
	m->pool_ = std::make_unique<WorkerPool>([se] { return std::make_unique<DeviceReader>(se); },
						WorkerPool::Limits{}, [mp = m.get()] {
							if (mp->on_lost_)
								mp->on_lost_();
						});
	if (m->pool_->counts().workers == 0)
		return Error{"cannot start the threads that serve " + dir}; // m's destructor unmounts
	return m;
}

Mount::~Mount() { stop(); }

void Mount::stop()
{
	bridge_.detach();
	fuse_session_exit(se_);
	pool_->stop();
	fuse_session_unmount(se_);
	fuse_session_destroy(se_);
}

} // namespace vboard
