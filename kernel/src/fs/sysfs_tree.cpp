// The sysfs tree: lookup, insertion with the duplicate check, recursive removal
// with kernfs's drain of handler calls in progress, and change notification.
#include "sysfs_tree.hpp"

#include <algorithm>

#include "fs_hooks.hpp"
#include "log.hpp"
#include "vk/splat.hpp"
#include "linux/errno.h"

namespace vk::detail {
namespace {

std::shared_ptr<Node> &root_ptr()
{
	static std::shared_ptr<Node> root;
	return root;
}

std::shared_ptr<Node> make_root()
{
	auto r = std::make_shared<Node>();
	r->is_dir = true;
	r->mode = 0755;
	return r;
}

void deactivate(Node &n)
{
	for (auto &c : n.children)
		deactivate(*c);
	if (!n.active)
		return;
	n.active = false;
	// kernfs_drain: removal waits until no handler of the node runs any more, so
	// the module may free what its handlers use once the file is gone.
	if (n.active_refs > 0 && current_task() && !in_atomic())
		wait_event(n.wq, [&] { return n.active_refs == 0; }, std::nullopt, false, "sysfs drain");
	n.wq.wake_all(); // pollers see the file gone
}

void announce_removal(Node &n, const std::string &path)
{
	for (auto &c : n.children)
		announce_removal(*c, path + "/" + c->name);
	fs_tree_changed(path, false);
}

} // namespace

Node *Node::find(std::string_view child) const
{
	for (auto &c : children)
		if (c->name == child)
			return c.get();
	return nullptr;
}

std::string Node::path() const
{
	if (!parent)
		return "";
	return parent->path() + "/" + name;
}

Node &sysfs_root()
{
	auto &r = root_ptr();
	if (!r)
		r = make_root();
	return *r;
}

void sysfs_reset() { root_ptr() = make_root(); }

int tree_add(Node &dir, std::shared_ptr<Node> child)
{
	if (dir.find(child->name)) {
		std::string p = dir.path() + "/" + child->name;
		report_splat("warn", "sysfs: cannot create duplicate filename '" + p + "'\n");
		return -EEXIST;
	}
	child->parent = &dir;
	Node &c = *child;
	dir.children.push_back(std::move(child));
	fs_tree_changed(c.path(), true);
	return 0;
}

void tree_remove(Node &node)
{
	Node *parent = node.parent;
	if (!parent)
		return;
	std::string path = node.path();
	// Keep the node alive through the drain even if the parent lets go of it.
	std::shared_ptr<Node> keep;
	for (auto &c : parent->children)
		if (c.get() == &node)
			keep = c;
	if (!keep)
		return;
	deactivate(node);
	auto &ch = parent->children;
	ch.erase(std::remove(ch.begin(), ch.end(), keep), ch.end());
	announce_removal(node, path);
}

bool node_get_active(Node &n)
{
	if (!n.active)
		return false;
	++n.active_refs;
	preempt_point(); // the handler is entered next
	return true;
}

void node_put_active(Node &n)
{
	if (--n.active_refs == 0 && !n.active)
		n.wq.wake_all();
}

void node_notify(Node &n)
{
	++n.event;
	n.wq.wake_all();
	if (!n.open_fds.empty())
		fs_run_notify_hooks(n.open_fds);
}

std::shared_ptr<Node> tree_lookup(std::string_view path, int *error)
{
	sysfs_root();
	// Walked through the owning pointers (CPU held: the tree stands still), so
	// only the node found is shared.
	const std::shared_ptr<Node> *n = &root_ptr();
	std::size_t i = 0;
	while (i < path.size()) {
		std::size_t j = path.find('/', i);
		if (j == std::string_view::npos)
			j = path.size();
		std::string_view comp = path.substr(i, j - i);
		i = j + 1;
		if (comp.empty() || comp == ".")
			continue;
		const Node &dir = **n;
		if (!dir.is_dir) {
			*error = -ENOTDIR;
			return nullptr;
		}
		const std::shared_ptr<Node> *next = nullptr;
		if (comp == "..") {
			next = n;
			if (Node *p = dir.parent; p && p->parent) {
				for (auto &c : p->parent->children)
					if (c.get() == p)
						next = &c;
			} else if (dir.parent) {
				next = &root_ptr();
			}
		} else {
			for (auto &c : dir.children)
				if (c->name == comp) { // names are unique in a directory
					next = &c;
					break;
				}
		}
		if (!next) {
			*error = -ENOENT;
			return nullptr;
		}
		n = next;
	}
	return *n;
}

void tree_walk(const std::function<void(Node &)> &fn)
{
	std::function<void(Node &)> rec = [&](Node &n) {
		for (auto &c : n.children) {
			fn(*c);
			rec(*c);
		}
	};
	rec(sysfs_root());
}

} // namespace vk::detail
