// Tells the host kernel about changes in the emulated one: a notified attribute
// wakes the pollers of each open file on it, and files that appear or disappear
// with the module drop the host's cached entries. The emulated kernel reports
// both in kernel context, where nothing may block, so the FUSE notifications are
// sent from a queue.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include "vboard/fuse.hpp"
#include "vboard/inode_table.hpp"
#include "vboard/job_queue.hpp"
#include "vboard/open_file.hpp"

namespace vboard {

class ChangeNotifier {
public:
	explicit ChangeNotifier(const InodeTable &inodes) : inodes_(inodes) {}
	~ChangeNotifier();
	ChangeNotifier(const ChangeNotifier &) = delete;
	ChangeNotifier &operator=(const ChangeNotifier &) = delete;

	// Starts watching the emulated sysfs tree; notifications go to se.
	void attach(fuse_session *se);
	// Stops watching and sends what is still queued.
	void detach();

	// From kernel context: the attribute behind file was notified.
	void file_changed(std::weak_ptr<OpenFile> file);
	// Bumped on every change of the tree; a lookup that saw it move while it ran
	// does not let the host cache its answer.
	unsigned long generation() const { return generation_.load(std::memory_order_acquire); }

private:
	void tree_changed(const std::string &path, bool added);

	const InodeTable &inodes_;
	std::atomic<fuse_session *> session_{nullptr};
	std::atomic<unsigned long> generation_{0};
	int token_ = -1;
	JobQueue queue_;
};

} // namespace vboard
