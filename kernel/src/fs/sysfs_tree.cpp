// The sysfs tree: lookup, insertion with the duplicate check, recursive removal
// with kernfs's drain of handler calls in progress, and change notification.
#include "sysfs_tree.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "fs_hooks.hpp"
#include "log.hpp"
#include "vk/splat.hpp"
#include "linux/errno.h"

namespace vk::detail {
namespace {

std::shared_ptr<Node> make_root()
{
	auto r = std::make_shared<Node>();
	r->is_dir = true;
	r->mode = 0755;
	return r;
}

// Made at first use, renewed by sysfs_reset: never null.
std::shared_ptr<Node> &root_ptr()
{
	static std::shared_ptr<Node> root = make_root();
	return root;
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

// The last paths found and their nodes, as the dcache keeps them: a reader that
// opens the same few files over and over walks the tree once for each. Only
// removals change what a path finds (a name is unique in its directory, so an
// addition cannot hide a node found), so they drop it all.
class LookupCache {
public:
	const std::shared_ptr<Node> *find(std::string_view path) const
	{
		for (std::size_t i = 0; i < slots; ++i)
			if (paths_[i].size() == path.size() && nodes_[i] &&
			    std::memcmp(paths_[i].data(), path.data(), path.size()) == 0)
				return &nodes_[i];
		return nullptr;
	}
	void add(std::string_view path, const std::shared_ptr<Node> &node)
	{
		paths_[next_].assign(path); // keeps its capacity: no allocation once warm
		nodes_[next_] = node;
		next_ = (next_ + 1) % slots;
	}
	void clear()
	{
		for (auto &n : nodes_)
			n.reset();
	}

private:
	static constexpr std::size_t slots = 8;
	std::array<std::string, slots> paths_;
	std::array<std::shared_ptr<Node>, slots> nodes_;
	std::size_t next_ = 0;
};

LookupCache &lookup_cache()
{
	static LookupCache c;
	return c;
}

// Names are short: compared in place, not by a call to memcmp.
bool same_name(const std::string &name, std::string_view comp)
{
	if (name.size() != comp.size())
		return false;
	for (std::size_t i = 0; i < comp.size(); ++i)
		if (name[i] != comp[i])
			return false;
	return true;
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

Node &sysfs_root() { return *root_ptr(); }

void sysfs_reset()
{
	lookup_cache().clear();
	root_ptr() = make_root();
}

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
	lookup_cache().clear();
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

namespace {

std::shared_ptr<Node> walk(std::string_view path, int *error)
{
	// Walked through the owning pointers (CPU held: the tree stands still), so
	// only the node found is shared; the components are scanned in place.
	const std::shared_ptr<Node> &root = root_ptr();
	const std::shared_ptr<Node> *n = &root;
	const char *s = path.data();
	const char *const end = s + path.size();
	while (s < end) {
		const char *c = s;
		while (c < end && *c != '/')
			++c;
		const std::string_view comp(s, static_cast<std::size_t>(c - s));
		s = c < end ? c + 1 : end;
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
				for (auto &ch : p->parent->children)
					if (ch.get() == p)
						next = &ch;
			} else if (dir.parent) {
				next = &root;
			}
		} else {
			for (auto &ch : dir.children)
				if (same_name(ch->name, comp)) {
					next = &ch; // names are unique in a directory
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

} // namespace

std::shared_ptr<Node> tree_lookup(std::string_view path, int *error)
{
	auto &cache = lookup_cache();
	if (const auto *hit = cache.find(path))
		return *hit;
	std::shared_ptr<Node> n = walk(path, error);
	if (n)
		cache.add(path, n);
	return n;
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
