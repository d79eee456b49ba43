// An open growing control file (kmsg): every read at its offset from the live
// content; poll reports the growth since the file's last read.
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include "vboard/log_buffer.hpp"
#include "vboard/open_file.hpp"
#include "vk/fs.hpp"

namespace vboard {

void StreamFile::read(OpenFile &f, fuse_req_t req, std::size_t size, off_t off)
{
	std::string s;
	{
		std::lock_guard lock(f.mutex);
		seen = control->stream->end();
		// Whole requests, as a regular file answers them: tail reads back from the
		// end in blocks and takes a short read for the end of the file.
		s = control->stream->read(static_cast<std::uint64_t>(off), size);
	}
	// Without the lock: once the caller has the reply, a release may free f.
	fuse_reply_buf(req, s.data(), s.size());
}

// A stream has no setting; open refuses it for writing already.
void StreamFile::write(OpenFile &, fuse_req_t req, const char *, std::size_t, off_t)
{
	fuse_reply_err(req, EACCES);
}

void StreamFile::poll(OpenFile &f, fuse_req_t req, fuse_pollhandle *ph)
{
	bool grew;
	{
		std::lock_guard lock(f.mutex);
		f.keep_poll_handle(ph);
		grew = control->stream->end() != seen;
	}
	fuse_reply_poll(req, vk::fs::default_poll_mask | (grew ? POLLPRI | POLLERR : 0));
}

} // namespace vboard
