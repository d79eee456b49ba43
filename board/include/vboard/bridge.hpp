// The FUSE file system: every request becomes a call of the emulated kernel's
// file interface (vk::fs) made as the requesting process, so the module sees the
// caller as `current` and kernfs rules apply unchanged. Control files of the
// simulator are served from the board model.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>
#include "vboard/change_notifier.hpp"
#include "vboard/fuse.hpp"
#include "vboard/inode_table.hpp"
#include "vboard/tree.hpp"

namespace vboard {

struct DirListing;
struct HostFuse;
struct OpenFile;

class Bridge {
public:
	// host: what the host's FUSE offers, filled in at INIT.
	Bridge(ControlDir controls, HostFuse &host);
	// Closes what the host never released (files still open at unmount).
	~Bridge();
	Bridge(const Bridge &) = delete;
	Bridge &operator=(const Bridge &) = delete;

	static const fuse_lowlevel_ops &operations();
	HostFuse &host() { return host_; }
	// userdata for fuse_session_new
	void *userdata() { return this; }

	// Once mounted: watch the tree and notify se of changes. detach() before the
	// session goes away.
	void attach(fuse_session *se) { notifier_.attach(se); }
	void detach() { notifier_.detach(); }

	// Once the board stops: every later request is refused with ENODEV (releases
	// excepted), while those under way finish.
	void refuse_requests() { refusing_ = true; }
	unsigned requests_under_way() const { return under_way_.load(); }
	// Around each refusable request: false when it is to be refused.
	bool enter_request()
	{
		++under_way_;
		if (!refusing_.load())
			return true;
		--under_way_;
		return false;
	}
	void leave_request() { --under_way_; }

	// The tree does not change between module load and unload, and every change
	// invalidates what the host cached, so entries and attributes live long.
	static constexpr double kCacheSeconds = 3600.0;

	// Handlers (public for the C callbacks in bridge.cpp).
	void lookup(fuse_req_t req, fuse_ino_t parent, const char *name);
	void getattr(fuse_req_t req, fuse_ino_t ino);
	void setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set);
	void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi);
	void read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *fi);
	void write(fuse_req_t req, fuse_ino_t ino, const char *buf, size_t size, off_t off, fuse_file_info *fi);
	void release(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi);
	void poll(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi, fuse_pollhandle *ph);
	void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi);
	void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *fi);
	void releasedir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi);

private:
	struct stat stat_of(fuse_ino_t ino, const NodeAttr &a) const;
	double attr_timeout(const std::string &path) const;
	// From the stream's writer: wakes the pollers of its open files.
	void stream_grew(const ControlFile *stream);
	// An open file's FUSE handle (its address), kept in files_ until drop.
	std::uint64_t keep(std::shared_ptr<OpenFile> file);
	void drop(OpenFile &file);
	void drop(DirListing *listing);

	HostFuse &host_;
	std::atomic<bool> refusing_{false};
	std::atomic<unsigned> under_way_{0};
	Tree tree_;
	InodeTable inodes_;
	ChangeNotifier notifier_;
	std::chrono::system_clock::time_point mounted_at_ = std::chrono::system_clock::now();
	std::mutex handles_mutex_;
	std::vector<std::shared_ptr<OpenFile>> files_; // guarded by handles_mutex_; OpenFile::slot is the index
	std::unordered_set<DirListing *> dirs_;			// guarded by handles_mutex_
};

} // namespace vboard
