/*
 * Turns changes of the tree and of polled files into libfuse notifications, sent from jobs on
 * queue_ rather than from the callback that reports the change.
 */
#include "vboard/change_notifier.hpp"
#include "vk/fs.hpp"

namespace vboard {

ChangeNotifier::~ChangeNotifier() { detach(); }

void ChangeNotifier::attach(fuse_session *se)
{
	session_ = se;
	token_ = vk::fs::subscribe_tree([this](const std::string &path, bool added) { tree_changed(path, added); });
}

void ChangeNotifier::detach()
{
	// Unsubscribing comes first, so that the drain also covers the last tree jobs while session_
	// is still set. A second call finds token_ at -1.
	if (token_ >= 0) {
		vk::fs::unsubscribe_tree(token_);
		token_ = -1;
	}
	queue_.drain();
	session_ = nullptr;
}

void ChangeNotifier::file_changed(std::weak_ptr<OpenFile> file)
{
	queue_.post([file = std::move(file)] {
		auto f = file.lock();
		if (!f)
			return;
		std::lock_guard lock(f->mutex);
		if (f->poll_handle)
			fuse_lowlevel_notify_poll(f->poll_handle);
	});
}

void ChangeNotifier::tree_changed(const std::string &path, bool added)
{
	// Counted before the job is queued, so a lookup can notice the change while its invalidation
	// is still pending.
	generation_.fetch_add(1, std::memory_order_acq_rel);
	queue_.post([this, path, added] {
		fuse_session *se = session_;
		if (!se)
			return;
		auto [parent, name] = split_path(path);
		// Only what the host has looked up can be in its caches.
		if (auto pino = inodes_.find(parent)) {
			// Drops the cached name, then, by the negative offset, only the parent's attributes.
			fuse_lowlevel_notify_inval_entry(se, *pino, name.c_str(), name.size());
			fuse_lowlevel_notify_inval_inode(se, *pino, -1, 0);
		}
		if (!added)
			if (auto ino = inodes_.find(path))
				fuse_lowlevel_notify_inval_inode(se, *ino, -1, 0);
	});
}

} // namespace vboard
