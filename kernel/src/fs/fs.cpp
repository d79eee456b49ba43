// The user-space file interface to the sysfs tree, behaving as kernfs and seq_file
// do on Linux 4.4. Every call enters the kernel as the caller's task, so the
// attribute handlers run with `current` being that process.
#include "vk/fs.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include "vk/thread_annotations.hpp"
#include <poll.h>
#include <sys/stat.h>
#include <vector>

#include "fs_hooks.hpp"
#include "kobject_impl.hpp"
#include "log.hpp"
#include "sched.hpp"
#include "linux/errno.h"
#include "linux/fs.h"
#include "linux/kobject.h"
#include "linux/mutex.h"
#include "linux/sysfs.h"

namespace vk::fs {
namespace {

using detail::Node;

constexpr std::int64_t max_offset = 0x7fffffff; // sysfs's s_maxbytes

// What one open() sets up; a file taken again from the spares starts from this.
struct OpenState {
	std::shared_ptr<Node> node;
	int flags = 0;
	std::int64_t pos = 0;
	unsigned event = 0; // snapshot of node->event; 0 so that a fresh file polls as changed
	// Text attributes: whether the page holds a show's output, its length and
	// where the last read ended.
	bool shown = false;
	std::size_t len = 0;
	std::int64_t read_pos = 0;
	// What binary handlers see.
	inode kinode{};
	file kfile{};
};

// An open file, touched only with the CPU held (so its count needs no atomics).
// Closed ones are kept for the next opens with their page and their mutex's
// bookkeeping: a reader that opens, reads and closes in a loop allocates nothing.
struct OpenFile : OpenState {
	OpenFile() = default;
	OpenFile(const OpenFile &) = delete;
	OpenFile &operator=(const OpenFile &) = delete;
	~OpenFile() { detail::forget_mutex(&mutex); }

	// kernfs's of->mutex: the reads and writes of one open file call their
	// handlers one at a time, those of different open files side by side.
	struct mutex mutex = __MUTEX_INITIALIZER(&of->mutex);
	std::unique_ptr<char[]> page; // the page show() fills, allocated at the first show
	int refs = 0;		      // the fd table's and each call's under way

	bool readable() const { return (flags & O_ACCMODE) != O_WRONLY; }
	bool writable() const { return (flags & O_ACCMODE) != O_RDONLY; }
};

// Kernel state (CPU held): the open files by fd (sorted; a new fd is above all
// others until the numbers wrap), and closed files kept for the next opens.
struct Files {
	static constexpr std::size_t max_spare = 64;
	static constexpr int first_fd = 3;
	std::vector<std::unique_ptr<OpenFile>> spare;
	std::vector<std::pair<int, OpenFile *>> open;
	int next_fd = first_fd;

	auto find(int fd)
	{
		auto it = std::lower_bound(open.begin(), open.end(), fd,
					   [](const std::pair<int, OpenFile *> &e, int v) { return e.first < v; });
		return it != open.end() && it->first == fd ? it : open.end();
	}
};
// Inline: every call looks the table up, and the function-local static's guard is
// cheaper than a call.
[[gnu::always_inline]] inline Files &files()
{
	static Files f;
	return f;
}

// A closed file's last reference: kept for the next open if there is room.
void put_file(OpenFile *of)
{
	if (--of->refs > 0)
		return;
	auto &spare = files().spare;
	if (spare.size() >= Files::max_spare) {
		delete of;
		return;
	}
	static_cast<OpenState &>(*of) = OpenState{};
	spare.emplace_back(of);
}

// A reference for the length of a call; dropped with the CPU held (declared
// after the call's ProcessEntry).
class FileRef {
public:
	explicit FileRef(OpenFile *of) : of_(of)
	{
		if (of_)
			++of_->refs;
	}
	~FileRef()
	{
		if (of_)
			put_file(of_);
	}
	FileRef(const FileRef &) = delete;
	FileRef &operator=(const FileRef &) = delete;
	explicit operator bool() const { return of_ != nullptr; }
	OpenFile *operator->() const { return of_; }
	OpenFile &operator*() const { return *of_; }

private:
	OpenFile *of_;
};

// Host-side state with its own locks: hooks and listeners are set from threads
// outside the kernel and run in kernel context.
struct Hooks {
	vk::Mutex mu;
	std::map<int, std::shared_ptr<std::function<void()>>> notify VK_GUARDED_BY(mu);
	std::map<int, std::shared_ptr<std::function<void(const std::string &, bool)>>> tree VK_GUARDED_BY(mu);
	int next_token VK_GUARDED_BY(mu) = 1;
	// notify.size(), written under mu: a close without hooks anywhere skips mu.
	std::atomic<std::size_t> notify_count{0};
};
[[gnu::always_inline]] inline Hooks &hooks()
{
	static Hooks h;
	return h;
}

FileRef lookup_fd(int fd)
{
	auto &f = files();
	auto it = f.find(fd);
	return FileRef(it == f.open.end() ? nullptr : it->second);
}

kobject *kobj_of(const Node &n) { return n.parent ? n.parent->kobj : nullptr; }

bool has_read_handler(const Node &n)
{
	if (n.binary) // without read and write kernfs still offers both (mmap-only files)
		return n.bin->read || !n.bin->write;
	return n.text->show != nullptr;
}

bool has_write_handler(const Node &n)
{
	if (n.binary)
		return n.bin->write || !n.bin->read;
	return n.text->store != nullptr;
}

// The normal permission check against the node's owner and group (root:root
// unless changed); root passes.
bool dac_allows(const Cred &c, const Node &n, bool want_read, bool want_write)
{
	if (c.uid == 0)
		return true;
	const mode_t mode = n.mode;
	mode_t bits = c.uid == n.uid ? (mode >> 6) & 7 : c.gid == n.gid ? (mode >> 3) & 7 : mode & 7;
	return !((want_read && !(bits & 4)) || (want_write && !(bits & 2)));
}

Stat stat_of(const Node &n)
{
	Stat s;
	s.is_dir = n.is_dir;
	s.mode = (n.is_dir ? S_IFDIR : S_IFREG) | n.mode;
	s.uid = n.uid;
	s.gid = n.gid;
	s.size = n.is_dir ? 0 : n.size;
	s.is_binary = n.binary;
	return s;
}

// The handler's symbol where the dynamic symbol table has it (module symbols are
// hidden), else the attribute it serves.
std::string handler_name(const void *fn, const Node &n)
{
	Dl_info info{};
	if (dladdr(fn, &info) && info.dli_sname && info.dli_saddr == fn)
		return info.dli_sname;
	return n.path() + " show";
}

// show() into a zeroed page; the snapshot of the event counter is taken here.
int run_show(OpenFile &of)
{
	Node &n = *of.node;
	if (!of.page)
		of.page = std::make_unique<char[]>(page_size);
	std::memset(of.page.get(), 0, page_size);
	of.shown = false;
	of.event = n.event;
	if (!n.text->show)
		return -EIO;
	ssize_t r = n.text->show(kobj_of(n), const_cast<kobj_attribute *>(n.text), of.page.get());
	if (r < 0)
		return static_cast<int>(r);
	if (r >= static_cast<ssize_t>(page_size)) {
		detail::log_write(4, "fill_read_buffer: " + handler_name(reinterpret_cast<const void *>(n.text->show), n) +
					     " returned bad count\n");
		r = page_size - 1;
	}
	of.len = static_cast<std::size_t>(r);
	of.shown = true;
	return 0;
}

long text_read(OpenFile &of, char *buf, std::size_t count, std::int64_t *ppos)
{
	// seq_file: a read where the last one ended continues in the buffer; any other
	// offset runs show() again and skips ahead.
	if (*ppos != of.read_pos || !of.shown) {
		if (int e = run_show(of))
			return e;
		of.read_pos = *ppos;
	}
	std::size_t avail = of.read_pos < static_cast<std::int64_t>(of.len) ? of.len - of.read_pos : 0;
	std::size_t n = std::min(count, avail);
	if (n)
		std::memcpy(buf, of.page.get() + of.read_pos, n);
	of.read_pos += n;
	*ppos += n;
	return static_cast<long>(n);
}

long bin_read(OpenFile &of, char *buf, std::size_t count, std::int64_t *ppos)
{
	Node &n = *of.node;
	std::size_t len = std::min(count, page_size);
	std::int64_t pos = *ppos;
	// kernfs takes the snapshot before sysfs looks at the count, offset or handler.
	of.event = n.event;
	if (len == 0)
		return 0;
	if (n.size) {
		if (pos >= static_cast<std::int64_t>(n.size))
			return 0;
		if (pos + static_cast<std::int64_t>(len) > static_cast<std::int64_t>(n.size))
			len = n.size - pos;
	}
	if (!n.bin->read)
		return -EIO;
	// kmalloc'ed on the target: not zeroed, so poison it.
	char kbuf[page_size];
	std::memset(kbuf, 0x5A, len);
	of.kfile.f_pos = *ppos;
	ssize_t r = n.bin->read(&of.kfile, kobj_of(n), const_cast<bin_attribute *>(n.bin), kbuf, pos, len);
	if (r < 0)
		return r;
	std::size_t got = std::min(static_cast<std::size_t>(r), len);
	if (got)
		std::memcpy(buf, kbuf, got);
	*ppos += got;
	return static_cast<long>(got);
}

long do_read(const Process &p, int fd, void *buf, std::size_t count, std::int64_t *ppos_or_null)
{
	detail::ProcessEntry entry(p);
	auto of = lookup_fd(fd);
	if (!of || !of->readable())
		return -EBADF;
	if (of->node->is_dir)
		return -EISDIR;
	// Taken outside the active reference, as kernfs nests them. It covers the
	// file position too (f_pos_lock's part in read()): two reads through one
	// descriptor go on from each other, never both from the same place.
	mutex_lock(&of->mutex);
	if (!detail::node_get_active(*of->node)) {
		mutex_unlock(&of->mutex);
		return -ENODEV;
	}
	std::int64_t local = ppos_or_null ? *ppos_or_null : of->pos;
	long r = of->node->binary ? bin_read(*of, static_cast<char *>(buf), count, &local)
				  : text_read(*of, static_cast<char *>(buf), count, &local);
	detail::node_put_active(*of->node);
	if (!ppos_or_null)
		of->pos = local;
	mutex_unlock(&of->mutex);
	return r;
}

// store() with the NUL-terminated copy: nothing written calls nothing.
long text_write(const Node &n, const char *kbuf, std::size_t len)
{
	if (len == 0)
		return 0;
	if (!n.text->store)
		return -EIO;
	return n.text->store(kobj_of(n), const_cast<kobj_attribute *>(n.text), kbuf, len);
}

// write() clamped to the record's size; at or beyond its end -EFBIG.
long bin_write(OpenFile &of, char *kbuf, std::size_t len, std::int64_t pos)
{
	const Node &n = *of.node;
	if (n.size && static_cast<std::int64_t>(n.size) <= pos)
		return -EFBIG;
	if (n.size)
		len = std::min<std::size_t>(len, n.size - pos);
	if (len == 0)
		return 0;
	if (!n.bin->write)
		return -EIO;
	of.kfile.f_pos = pos;
	return n.bin->write(&of.kfile, kobj_of(n), const_cast<bin_attribute *>(n.bin), kbuf, pos, len);
}

long do_write(const Process &p, int fd, const void *buf, std::size_t count, std::int64_t *ppos_or_null)
{
	detail::ProcessEntry entry(p);
	auto of = lookup_fd(fd);
	if (!of || !of->writable())
		return -EBADF;
	Node &n = *of->node;
	if (n.is_dir)
		return -EISDIR;
	std::size_t len = std::min(count, page_size);
	// A copy one byte longer, NUL-terminated, as kernfs hands it on.
	char kbuf[page_size + 1];
	if (len)
		std::memcpy(kbuf, buf, len);
	kbuf[len] = '\0';
	mutex_lock(&of->mutex);
	if (!detail::node_get_active(n)) {
		mutex_unlock(&of->mutex);
		return -ENODEV;
	}
	const std::int64_t pos = ppos_or_null ? *ppos_or_null : of->pos;
	long r = n.binary ? bin_write(*of, kbuf, len, pos) : text_write(n, kbuf, len);
	detail::node_put_active(n);
	if (r > 0 && !ppos_or_null)
		of->pos = pos + r;
	mutex_unlock(&of->mutex);
	return r;
}

int poll_events(const OpenFile &of)
{
	const Node &n = *of.node;
	if (n.is_dir)
		return default_poll_mask;
	if (!n.active || of.event != n.event)
		return default_poll_mask | POLLERR | POLLPRI;
	return default_poll_mask;
}

} // namespace

int open(const Process &p, std::string_view path, int flags)
{
	detail::ProcessEntry entry(p);
	int err = -ENOENT;
	auto node = detail::tree_lookup(path, &err);
	if (!node)
		return err;
	if ((flags & O_CREAT) && (flags & O_EXCL))
		return -EEXIST;
	int acc = flags & O_ACCMODE;
	bool want_read = acc != O_WRONLY;
	bool want_write = acc != O_RDONLY;
	if (node->is_dir) {
		if (want_write)
			return -EISDIR;
		if (!dac_allows(p.cred(), *node, true, false))
			return -EACCES;
	} else {
		if (!dac_allows(p.cred(), *node, want_read, want_write))
			return -EACCES;
		if (!kernfs_open_allowed(node->mode, has_read_handler(*node), has_write_handler(*node), flags))
			return -EACCES;
	}
	auto &f = files();
	OpenFile *of;
	if (f.spare.empty()) {
		of = new OpenFile;
	} else {
		of = f.spare.back().release();
		f.spare.pop_back();
	}
	of->refs = 1; // the table's
	of->node = std::move(node);
	of->flags = flags;
	of->kinode.i_mode = static_cast<umode_t>(stat_of(*of->node).mode);
	of->kfile.f_inode = &of->kinode;
	of->kfile.f_flags = static_cast<unsigned>(flags);
	// Numbers are not reused until they wrap, after which one in use is skipped.
	int fd = f.next_fd;
	while (f.find(fd) != f.open.end())
		fd = fd == std::numeric_limits<int>::max() ? Files::first_fd : fd + 1;
	f.next_fd = fd == std::numeric_limits<int>::max() ? Files::first_fd : fd + 1;
	auto at = std::lower_bound(f.open.begin(), f.open.end(), fd,
				   [](const std::pair<int, OpenFile *> &e, int v) { return e.first < v; });
	f.open.emplace(at, fd, of);
	of->node->open_fds.push_back(fd);
	return fd;
}

int close(const Process &p, int fd)
{
	detail::ProcessEntry entry(p);
	auto &f = files();
	auto it = f.find(fd);
	if (it == f.open.end())
		return -EBADF;
	OpenFile *of = it->second;
	auto &fds = of->node->open_fds;
	fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
	f.open.erase(it);
	put_file(of);
	auto &h = hooks();
	if (h.notify_count.load(std::memory_order_acquire) == 0)
		return 0;
	vk::MutexLock lock(h.mu);
	h.notify.erase(fd);
	h.notify_count.store(h.notify.size(), std::memory_order_release);
	return 0;
}

long read(const Process &p, int fd, void *buf, std::size_t count) { return do_read(p, fd, buf, count, nullptr); }

long pread(const Process &p, int fd, void *buf, std::size_t count, std::int64_t offset)
{
	if (offset < 0)
		return -EINVAL;
	return do_read(p, fd, buf, count, &offset);
}

long write(const Process &p, int fd, const void *buf, std::size_t count)
{
	return do_write(p, fd, buf, count, nullptr);
}

long pwrite(const Process &p, int fd, const void *buf, std::size_t count, std::int64_t offset)
{
	if (offset < 0)
		return -EINVAL;
	return do_write(p, fd, buf, count, &offset);
}

std::int64_t lseek(const Process &p, int fd, std::int64_t offset, int whence)
{
	detail::ProcessEntry entry(p);
	auto of = lookup_fd(fd);
	if (!of)
		return -EBADF;
	switch (whence) {
	case SEEK_SET:
		break;
	case SEEK_CUR:
		if (offset == 0)
			return of->pos;
		if (__builtin_add_overflow(offset, of->pos, &offset))
			return -EINVAL;
		break;
	case SEEK_END:
		if (__builtin_add_overflow(offset, static_cast<std::int64_t>(of->node->is_dir ? 0 : of->node->size),
					   &offset))
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0 || offset > max_offset)
		return -EINVAL;
	of->pos = offset;
	return offset;
}

int poll(const Process &p, int fd)
{
	detail::ProcessEntry entry(p);
	auto of = lookup_fd(fd);
	return of ? poll_events(*of) : POLLNVAL;
}

int poll_wait(const Process &p, int fd, std::chrono::nanoseconds timeout)
{
	detail::ProcessEntry entry(p);
	auto of = lookup_fd(fd);
	if (!of)
		return POLLNVAL;
	if (timeout.count() > 0 && !(poll_events(*of) & POLLPRI)) {
		std::optional<std::uint64_t> deadline;
		if (timeout != std::chrono::nanoseconds::max())
			deadline = now_ns() + static_cast<std::uint64_t>(timeout.count());
		auto w = detail::wait_event(of->node->wq, [&] { return (poll_events(*of) & POLLPRI) != 0; }, deadline,
					    true, "poll");
		if (w == detail::Wait::Interrupted)
			return -EINTR;
	}
	return poll_events(*of);
}

Result<Stat> stat(const Process &p, std::string_view path)
{
	detail::ProcessEntry entry(p);
	int err = -ENOENT;
	auto node = detail::tree_lookup(path, &err);
	if (!node)
		return Result<Stat>::error(err);
	return stat_of(*node);
}

int setattr(const Process &p, std::string_view path, const Attr &change)
{
	detail::ProcessEntry entry(p);
	int err = -ENOENT;
	auto node = detail::tree_lookup(path, &err);
	if (!node)
		return err;
	// As the VFS allows it: root anything; the owner the mode, and the group to
	// its own; nobody else.
	const Cred &c = p.cred();
	const bool root = c.uid == 0, owner = c.uid == node->uid;
	if (change.mode && !root && !owner)
		return -EPERM;
	if (change.uid && !root && *change.uid != node->uid)
		return -EPERM;
	if (change.gid && !root && (!owner || *change.gid != c.gid))
		return -EPERM;
	if (change.mode)
		node->mode = *change.mode & 07777;
	if (change.uid)
		node->uid = *change.uid;
	if (change.gid)
		node->gid = *change.gid;
	return 0;
}

Result<std::vector<DirEntry>> readdir(const Process &p, std::string_view path)
{
	detail::ProcessEntry entry(p);
	int err = -ENOENT;
	auto node = detail::tree_lookup(path, &err);
	if (!node)
		return Result<std::vector<DirEntry>>::error(err);
	if (!node->is_dir)
		return Result<std::vector<DirEntry>>::error(-ENOTDIR);
	std::vector<DirEntry> v;
	for (auto &c : node->children)
		v.push_back(DirEntry{c->name, stat_of(*c)});
	return v;
}

void set_notify_hook(int fd, std::function<void()> hook)
{
	auto &h = hooks();
	vk::MutexLock lock(h.mu);
	if (hook)
		h.notify[fd] = std::make_shared<std::function<void()>>(std::move(hook));
	else
		h.notify.erase(fd);
	h.notify_count.store(h.notify.size(), std::memory_order_release);
}

int subscribe_tree(std::function<void(const std::string &path, bool added)> listener)
{
	auto &h = hooks();
	vk::MutexLock lock(h.mu);
	int t = h.next_token++;
	h.tree[t] = std::make_shared<std::function<void(const std::string &, bool)>>(std::move(listener));
	return t;
}

void unsubscribe_tree(int token)
{
	auto &h = hooks();
	vk::MutexLock lock(h.mu);
	h.tree.erase(token);
}

} // namespace vk::fs

namespace vk::detail {

void fs_run_notify_hooks(const std::vector<int> &fds)
{
	std::vector<std::shared_ptr<std::function<void()>>> run;
	{
		auto &h = fs::hooks();
		vk::MutexLock lock(h.mu);
		for (int fd : fds)
			if (auto it = h.notify.find(fd); it != h.notify.end())
				run.push_back(it->second);
	}
	for (auto &f : run)
		(*f)();
}

void fs_tree_changed(const std::string &path, bool added)
{
	std::vector<std::shared_ptr<std::function<void(const std::string &, bool)>>> run;
	{
		auto &h = fs::hooks();
		vk::MutexLock lock(h.mu);
		for (auto &[t, l] : h.tree)
			run.push_back(l);
	}
	for (auto &l : run)
		(*l)(path, added);
}

std::size_t fs_reset()
{
	auto &f = fs::files();
	std::size_t n = f.open.size();
	auto open = std::move(f.open);
	f.open.clear();
	f.next_fd = fs::Files::first_fd;
	for (auto &[fd, of] : open)
		fs::put_file(of);
	f.spare.clear();
	auto &h = fs::hooks();
	vk::MutexLock lock(h.mu);
	h.notify.clear();
	h.notify_count.store(0, std::memory_order_release);
	return n;
}

} // namespace vk::detail
