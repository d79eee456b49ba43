// User-space file access to the sysfs tree, as kernfs behaves on Linux 4.4: text
// show buffering, store copies, binary clamping, one handler call per read or
// write of at most one page, EACCES rules and poll events. Paths are relative to
// the sysfs root ("/vumo/tiva/uptime"). Every call runs in the kernel as the
// process's task. A call that returns a number (open's fd, a byte count, an
// offset, 0) returns a negative errno on failure; stat and readdir, which return a
// record, return it in a Result.
#pragma once
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>
#include "kernel.hpp"
#include "result.hpp"

namespace vk::fs {

// kernfs hands a handler at most one page per read() or write().
inline constexpr std::size_t page_size = 4096;
// What every sysfs file polls as; a change adds POLLERR | POLLPRI.
inline constexpr int default_poll_mask = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;

// kernfs's own open check after the permission check, which root does not bypass
// either: reading needs a read bit and a read handler, writing a write bit and a
// write handler.
constexpr bool kernfs_open_allowed(mode_t mode, bool can_read, bool can_write, int flags)
{
	const int acc = flags & O_ACCMODE;
	if (acc != O_WRONLY && (!(mode & 0444) || !can_read))
		return false;
	if (acc != O_RDONLY && (!(mode & 0222) || !can_write))
		return false;
	return true;
}

struct Stat {
	bool is_dir = false;
	mode_t mode = 0;	 // S_IFDIR or S_IFREG plus the permission bits
	uid_t uid = 0;		 // root's unless a chown changed it
	gid_t gid = 0;
	std::uint64_t size = 0;	 // 4096 for text attributes, the record size for binary ones
	bool is_binary = false;
};

struct DirEntry {
	std::string name;
	Stat stat;
};

// The new fd, or a negative errno as every call that returns a number.
int open(const Process &p, std::string_view path, int flags);
int close(const Process &p, int fd);
long read(const Process &p, int fd, void *buf, std::size_t count);
long pread(const Process &p, int fd, void *buf, std::size_t count, std::int64_t offset);
long write(const Process &p, int fd, const void *buf, std::size_t count);
long pwrite(const Process &p, int fd, const void *buf, std::size_t count, std::int64_t offset);
std::int64_t lseek(const Process &p, int fd, std::int64_t offset, int whence);

// default_poll_mask, plus POLLERR|POLLPRI after a change.
int poll(const Process &p, int fd);
// Blocks (the kernel runs meanwhile) until the file reports POLLPRI or timeout
// passes on the kernel's clock; returns the events then.
int poll_wait(const Process &p, int fd, std::chrono::nanoseconds timeout);

Result<Stat> stat(const Process &p, std::string_view path);

// chmod and chown of a file or directory, as sysfs allows them: root may change
// anything, the owner the mode and the group to its own (else -EPERM); the
// kernfs open rule still holds (no write handler, no writing).
struct Attr {
	std::optional<mode_t> mode; // the permission bits
	std::optional<uid_t> uid;
	std::optional<gid_t> gid;
};
int setattr(const Process &p, std::string_view path, const Attr &change);
Result<std::vector<DirEntry>> readdir(const Process &p, std::string_view path);

// Called, in kernel context and without blocking, when the attribute behind fd is
// notified. One hook per open file; replaced by a new call, removed at close.
void set_notify_hook(int fd, std::function<void()> hook);
// Called when a file or directory appears or disappears (path relative to the root).
int subscribe_tree(std::function<void(const std::string &path, bool added)> listener);
void unsubscribe_tree(int token);

} // namespace vk::fs
