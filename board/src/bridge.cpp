#include "vboard/bridge.hpp"
#include "vboard/worker_pool.hpp"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <variant>
#include <vector>
#include "vboard/caller.hpp"
#include "vboard/log_buffer.hpp"
#include "vboard/open_file.hpp"
#include "vboard/open_reply.hpp"
#include "vk/fs.hpp"

namespace vboard {

struct DirListing {
	struct Entry {
		std::string name;
		struct stat st;
	};
	std::vector<Entry> entries;
};

namespace {

constexpr std::size_t kPage = vk::fs::page_size;
// Far above the releases that any number of readers has under way at once.
constexpr unsigned kMaxBackground = 4096;

OpenFile &file_of(fuse_file_info *fi) { return *reinterpret_cast<OpenFile *>(fi->fh); }

Bridge &bridge_of(fuse_req_t req) { return *static_cast<Bridge *>(fuse_req_userdata(req)); }

// Control files follow sysfs's open rule too.
bool control_open_allowed(const ControlFile &f, int flags)
{
	return vk::fs::kernfs_open_allowed(f.mode, f.show || f.stream, static_cast<bool>(f.store), flags);
}

} // namespace

Bridge::Bridge(ControlDir controls, HostFuse &host) : host_(host), tree_(std::move(controls)), notifier_(inodes_)
{
	for (const auto &f : tree_.controls().files())
		if (f.stream)
			f.stream->set_listener([this, file = &f] { stream_grew(file); });
}

Bridge::~Bridge()
{
	for (const auto &f : tree_.controls().files())
		if (f.stream)
			f.stream->set_listener({});
	notifier_.detach();
	std::lock_guard lock(handles_mutex_);
	for (auto &file : files_) {
		OpenFile &f = *file;
		std::visit([&](auto &kind) { kind.close(f.opener); }, f.kind);
	}
	files_.clear();
	for (auto *listing : dirs_)
		delete listing;
}

void Bridge::stream_grew(const ControlFile *stream)
{
	std::lock_guard lock(handles_mutex_);
	for (auto &file : files_) {
		OpenFile &f = *file;
		const auto *s = std::get_if<StreamFile>(&f.kind);
		if (!s || s->control != stream)
			continue;
		std::lock_guard file_lock(f.mutex);
		if (f.poll_handle)
			fuse_lowlevel_notify_poll(f.poll_handle);
	}
}

double Bridge::attr_timeout(const std::string &path) const
{
	// A growing file's size must be asked for each time (tail -f watches it).
	const ControlFile *f = tree_.control(path);
	return f && f->stream ? 0.0 : kCacheSeconds;
}

std::uint64_t Bridge::keep(std::shared_ptr<OpenFile> file)
{
	OpenFile *f = file.get();
	std::lock_guard lock(handles_mutex_);
	f->slot = files_.size();
	files_.push_back(std::move(file));
	return reinterpret_cast<std::uint64_t>(f);
}

void Bridge::drop(OpenFile &f)
{
	std::shared_ptr<OpenFile> last;
	{
		std::lock_guard lock(handles_mutex_);
		const std::size_t slot = f.slot;
		last = std::move(files_[slot]);
		if (slot + 1 != files_.size()) {
			files_[slot] = std::move(files_.back());
			files_[slot]->slot = slot;
		}
		files_.pop_back();
	}
	// last goes here, outside the lock, unless a change under way still holds it.
}

void Bridge::drop(DirListing *listing)
{
	{
		std::lock_guard lock(handles_mutex_);
		dirs_.erase(listing);
	}
	delete listing;
}

struct stat Bridge::stat_of(fuse_ino_t ino, const NodeAttr &a) const
{
	struct stat st {};
	st.st_ino = ino;
	st.st_mode = a.mode;
	st.st_nlink = S_ISDIR(a.mode) ? 2 : 1;
	st.st_size = static_cast<off_t>(a.size);
	st.st_uid = a.uid;
	st.st_gid = a.gid;
	st.st_blksize = kPage;
	auto t = std::chrono::system_clock::to_time_t(mounted_at_);
	st.st_atim.tv_sec = st.st_mtim.tv_sec = st.st_ctim.tv_sec = t;
	return st;
}

void Bridge::lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	auto dir = inodes_.path_of(parent);
	if (!dir) {
		fuse_reply_err(req, ESTALE);
		return;
	}
	std::string path = child_path(*dir, name);
	unsigned long generation = notifier_.generation();
	auto attr = [&] {
		Caller c(req, Caller::Sleeps::Never);
		return tree_.stat(c.process(), path);
	}();
	if (!attr && attr.error() != -ENOENT) {
		fuse_reply_err(req, -attr.error());
		return;
	}
	// A change of the tree while the answer was made may already have been
	// invalidated; such an answer must not stay in the host's cache.
	double timeout = notifier_.generation() == generation ? kCacheSeconds : 0.0;
	fuse_entry_param e{};
	e.entry_timeout = timeout;
	if (attr) {
		e.ino = inodes_.ino_of(path);
		e.attr = stat_of(e.ino, *attr);
		e.attr_timeout = std::min(timeout, attr_timeout(path));
	}
	fuse_reply_entry(req, &e);
}

void Bridge::getattr(fuse_req_t req, fuse_ino_t ino)
{
	auto path = inodes_.path_of(ino);
	if (!path) {
		fuse_reply_err(req, ESTALE);
		return;
	}
	auto attr = [&] {
		Caller c(req, Caller::Sleeps::Never);
		return tree_.stat(c.process(), *path);
	}();
	if (!attr) {
		fuse_reply_err(req, -attr.error());
		return;
	}
	struct stat st = stat_of(ino, *attr);
	fuse_reply_attr(req, &st, attr_timeout(*path));
}

void Bridge::setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set)
{
	// Truncation is what a shell's "> file" asks for; sysfs ignores it. The mode
	// and the owner of a sysfs node change as sysfs lets them (udev gives a
	// daemon its files so); nothing else can be changed.
	constexpr int kOwnership = FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID;
	if (to_set & ~(FUSE_SET_ATTR_SIZE | FUSE_SET_ATTR_CTIME | kOwnership)) {
		fuse_reply_err(req, EPERM);
		return;
	}
	if (to_set & kOwnership) {
		auto path = inodes_.path_of(ino);
		if (!path) {
			fuse_reply_err(req, ESTALE);
			return;
		}
		if (Tree::kind_of(*path) != NodeKind::Sysfs) {
			fuse_reply_err(req, EPERM);
			return;
		}
		vk::fs::Attr change;
		if (to_set & FUSE_SET_ATTR_MODE)
			change.mode = attr->st_mode & 07777;
		if (to_set & FUSE_SET_ATTR_UID)
			change.uid = attr->st_uid;
		if (to_set & FUSE_SET_ATTR_GID)
			change.gid = attr->st_gid;
		const int r = [&] {
			Caller c(req, Caller::Sleeps::Never);
			return vk::fs::setattr(c.process(), *path, change);
		}();
		if (r < 0) {
			fuse_reply_err(req, -r);
			return;
		}
	}
	getattr(req, ino);
}

void Bridge::open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
	auto path = inodes_.path_of(ino);
	if (!path) {
		fuse_reply_err(req, ESTALE);
		return;
	}
	std::shared_ptr<OpenFile> file;
	int error = 0;
	{
		Caller c(req, Caller::Sleeps::Never);
		if (Tree::kind_of(*path) == NodeKind::Control) {
			const ControlFile *control = tree_.control(*path);
			if (!control)
				error = ENOENT;
			else if (!control_open_allowed(*control, fi->flags))
				error = EACCES;
			else if (control->stream)
				file = std::make_shared<OpenFile>(c.process(), std::in_place_type<StreamFile>, control);
			else
				file = std::make_shared<OpenFile>(c.process(), std::in_place_type<SnapshotFile>, control);
		} else {
			const int fd = vk::fs::open(c.process(), *path, fi->flags & O_ACCMODE);
			if (fd < 0) {
				error = -fd;
			} else {
				file = std::make_shared<OpenFile>(c.process(), std::in_place_type<SysfsFile>, fd);
			}
		}
	}
	if (error) {
		fuse_reply_err(req, error);
		return;
	}
	// Every read and write reaches the handler with its own offset and size, and
	// no page cache keeps stale values; close needs no flush round trip.
	fi->direct_io = 1;
	fi->keep_cache = 0;
	fi->noflush = 1;
	fi->fh = keep(std::move(file));
	// Writers of one file then reach the driver side by side as on sysfs, each
	// open file still one at a time (vk::fs keeps kernfs's mutex per open file).
	if (reply_open(req, *fi, host_.parallel_writes.load()) != 0) {
		// The caller was interrupted and will never release this handle.
		release(nullptr, ino, fi);
	}
}

void Bridge::read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *fi)
{
	OpenFile &f = file_of(fi);
	if (!std::holds_alternative<SysfsFile>(f.kind))
		WorkerPool::blocking_ahead(); // a control file: the board's own locks
	std::visit([&](auto &kind) { kind.read(f, req, size, off); }, f.kind);
}

void Bridge::write(fuse_req_t req, fuse_ino_t, const char *buf, size_t size, off_t off, fuse_file_info *fi)
{
	OpenFile &f = file_of(fi);
	if (!std::holds_alternative<SysfsFile>(f.kind))
		WorkerPool::blocking_ahead();
	std::visit([&](auto &kind) { kind.write(f, req, buf, size, off); }, f.kind);
}

void Bridge::release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
{
	OpenFile &f = file_of(fi);
	std::visit([&](auto &kind) { kind.close(f.opener); }, f.kind);
	drop(f);
	if (req)
		fuse_reply_err(req, 0);
}

void Bridge::poll(fuse_req_t req, fuse_ino_t, fuse_file_info *fi, fuse_pollhandle *ph)
{
	OpenFile &f = file_of(fi);
	// A change only wakes a poll handle, so a file is watched from its first
	// poll that leaves one on (before that poll takes its events), not from
	// every open.
	if (auto *s = std::get_if<SysfsFile>(&f.kind); s && ph) {
		std::lock_guard lock(f.mutex);
		if (!s->watched) {
			s->watched = true;
			std::weak_ptr<OpenFile> weak = f.weak_from_this();
			vk::fs::set_notify_hook(s->fd, [this, weak] { notifier_.file_changed(weak); });
		}
	}
	std::visit([&](auto &kind) { kind.poll(f, req, ph); }, f.kind);
}

void Bridge::opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
	auto path = inodes_.path_of(ino);
	if (!path) {
		fuse_reply_err(req, ESTALE);
		return;
	}
	auto entries = [&] {
		Caller c(req, Caller::Sleeps::Never);
		return tree_.list(c.process(), *path);
	}();
	if (!entries) {
		fuse_reply_err(req, -entries.error());
		return;
	}
	auto listing = std::make_unique<DirListing>();
	auto parent = split_path(*path).first;
	listing->entries.push_back({".", stat_of(ino, {S_IFDIR | 0755, 0})});
	listing->entries.push_back({"..", stat_of(inodes_.ino_of(parent), {S_IFDIR | 0755, 0})});
	for (auto &e : *entries) {
		std::string child = child_path(*path, e.name);
		listing->entries.push_back({std::move(e.name), stat_of(inodes_.ino_of(child), e.attr)});
	}
	{
		std::lock_guard lock(handles_mutex_);
		dirs_.insert(listing.get());
	}
	fi->fh = reinterpret_cast<std::uint64_t>(listing.release());
	if (fuse_reply_open(req, fi) != 0)
		drop(reinterpret_cast<DirListing *>(fi->fh));
}

void Bridge::readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *fi)
{
	const auto &entries = reinterpret_cast<DirListing *>(fi->fh)->entries;
	std::vector<char> buf(size);
	std::size_t used = 0;
	for (std::size_t i = static_cast<std::size_t>(off); i < entries.size(); ++i) {
		std::size_t need = fuse_add_direntry(req, buf.data() + used, size - used, entries[i].name.c_str(),
						     &entries[i].st, static_cast<off_t>(i + 1));
		if (need > size - used)
			break;
		used += need;
	}
	fuse_reply_buf(req, buf.data(), used);
}

void Bridge::releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
{
	drop(reinterpret_cast<DirListing *>(fi->fh));
	fuse_reply_err(req, 0);
}

namespace {

void op_init(void *userdata, fuse_conn_info *conn)
{
	static_cast<Bridge *>(userdata)->host().parallel_writes = offers_parallel_writes(*conn);
	// O_TRUNC as a SETATTR of its own, not with the open: the host then takes the
	// size we answer (a page) instead of setting it to 0, and writes that stay
	// within the size may run side by side (see reply_open).
	conn->want &= ~FUSE_CAP_ATOMIC_O_TRUNC;
	conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
	// The host sends RELEASE in the background, at most max_background at a
	// time (12 by default) and queues the rest in the kernel, each keeping its
	// open file here. Readers that open and close in a loop make releases
	// faster than 12 at a time go through beside their opens and reads, so
	// the queue, and the memory, would grow without end.
	conn->max_background = kMaxBackground;
	conn->congestion_threshold = kMaxBackground * 3 / 4;
}

// Runs handler unless the board is stopping, when the request is refused.
template <class Handler>
void serve(fuse_req_t req, Handler handler)
{
	Bridge &b = bridge_of(req);
	if (!b.enter_request()) {
		fuse_reply_err(req, ENODEV);
		return;
	}
	handler(b);
	b.leave_request();
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	serve(req, [&](Bridge &b) { b.lookup(req, parent, name); });
}
void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
	serve(req, [&](Bridge &b) { b.getattr(req, ino); });
}
void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, fuse_file_info *)
{
	serve(req, [&](Bridge &b) { b.setattr(req, ino, attr, to_set); });
}
void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
	serve(req, [&](Bridge &b) { b.open(req, ino, fi); });
}
void op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *fi)
{
	serve(req, [&](Bridge &b) { b.read(req, ino, size, off, fi); });
}
void op_write(fuse_req_t req, fuse_ino_t ino, const char *buf, size_t size, off_t off, fuse_file_info *fi)
{
	serve(req, [&](Bridge &b) { b.write(req, ino, buf, size, off, fi); });
}
// Releases are never refused: they free what an open kept.
void op_release(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) { bridge_of(req).release(req, ino, fi); }
void op_poll(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi, fuse_pollhandle *ph)
{
	Bridge &b = bridge_of(req);
	if (!b.enter_request()) {
		if (ph)
			fuse_pollhandle_destroy(ph);
		fuse_reply_err(req, ENODEV);
		return;
	}
	b.poll(req, ino, fi, ph);
	b.leave_request();
}
void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
	serve(req, [&](Bridge &b) { b.opendir(req, ino, fi); });
}
void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *fi)
{
	serve(req, [&](Bridge &b) { b.readdir(req, ino, size, off, fi); });
}
void op_releasedir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) { bridge_of(req).releasedir(req, ino, fi); }

// sysfs neither creates, links nor removes anything from user space.
void op_create(fuse_req_t req, fuse_ino_t, const char *, mode_t, fuse_file_info *) { fuse_reply_err(req, EACCES); }
void op_mknod(fuse_req_t req, fuse_ino_t, const char *, mode_t, dev_t) { fuse_reply_err(req, EACCES); }
void op_mkdir(fuse_req_t req, fuse_ino_t, const char *, mode_t) { fuse_reply_err(req, EPERM); }
void op_unlink(fuse_req_t req, fuse_ino_t, const char *) { fuse_reply_err(req, EPERM); }
void op_rmdir(fuse_req_t req, fuse_ino_t, const char *) { fuse_reply_err(req, EPERM); }
void op_rename(fuse_req_t req, fuse_ino_t, const char *, fuse_ino_t, const char *, unsigned)
{
	fuse_reply_err(req, EPERM);
}

fuse_lowlevel_ops make_operations()
{
	fuse_lowlevel_ops ops{};
	ops.init = op_init;
	ops.lookup = op_lookup;
	ops.getattr = op_getattr;
	ops.setattr = op_setattr;
	ops.open = op_open;
	ops.read = op_read;
	ops.write = op_write;
	ops.release = op_release;
	ops.poll = op_poll;
	ops.opendir = op_opendir;
	ops.readdir = op_readdir;
	ops.releasedir = op_releasedir;
	ops.create = op_create;
	ops.mknod = op_mknod;
	ops.mkdir = op_mkdir;
	ops.unlink = op_unlink;
	ops.rmdir = op_rmdir;
	ops.rename = op_rename;
	return ops;
}

} // namespace

const fuse_lowlevel_ops &Bridge::operations()
{
	static const fuse_lowlevel_ops ops = make_operations();
	return ops;
}

} // namespace vboard
