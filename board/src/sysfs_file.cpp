// An open file of the emulated sysfs: reads, writes and polls are the kernel's
// file interface called as the requesting process.
#include <algorithm>
#include "vboard/caller.hpp"
#include "vboard/open_file.hpp"
#include "vk/fs.hpp"

namespace vboard {
namespace {

constexpr std::size_t kPage = vk::fs::page_size;

} // namespace

void SysfsFile::read(OpenFile &, fuse_req_t req, std::size_t size, off_t off)
{
	char buf[kPage];
	long r = [&] {
		Caller c(req);
		return vk::fs::pread(c.process(), fd, buf, std::min(size, kPage), off);
	}();
	if (r < 0)
		fuse_reply_err(req, static_cast<int>(-r));
	else
		fuse_reply_buf(req, buf, static_cast<std::size_t>(r));
}

void SysfsFile::write(OpenFile &, fuse_req_t req, const char *buf, std::size_t size, off_t off)
{
	long r = [&] {
		Caller c(req);
		return vk::fs::pwrite(c.process(), fd, buf, std::min(size, kPage), off);
	}();
	if (r < 0)
		fuse_reply_err(req, static_cast<int>(-r));
	else
		fuse_reply_write(req, static_cast<std::size_t>(r));
}

void SysfsFile::poll(OpenFile &f, fuse_req_t req, fuse_pollhandle *ph)
{
	// The handle is stored before the events are taken, so a change in between
	// still wakes the poller.
	if (ph) {
		std::lock_guard lock(f.mutex);
		f.keep_poll_handle(ph);
	}
	int events = [&] {
		Caller c(req, Caller::Sleeps::Never);
		return vk::fs::poll(c.process(), fd);
	}();
	if (events < 0)
		fuse_reply_err(req, -events);
	else
		fuse_reply_poll(req, static_cast<unsigned>(events));
}

void SysfsFile::close(const vk::Process &opener)
{
	enter_user_thread();
	vk::fs::close(opener, fd);
}

} // namespace vboard
