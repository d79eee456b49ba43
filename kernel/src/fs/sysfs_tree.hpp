// The sysfs tree (kernfs nodes) shared by kobjects, sysfs attributes and the
// user-space file interface. Kernel state: touched only by a task holding the CPU.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "sched.hpp"

struct kobject;
struct kobj_attribute;
struct bin_attribute;

namespace vk::detail {

struct Node : std::enable_shared_from_this<Node> {
	std::string name; // copied: the module's strings go away with it
	Node *parent = nullptr;
	bool is_dir = false;
	mode_t mode = 0; // permission bits
	uid_t uid = 0;	 // the owner: root, unless vk::fs::setattr changed it
	gid_t gid = 0;
	std::uintptr_t creator = 0; // code address that created it (for the unload checks)

	// Directories.
	std::vector<std::shared_ptr<Node>> children; // in creation order
	kobject *kobj = nullptr;

	// Attributes. The records live in the module: use them only while active.
	bool binary = false;
	const kobj_attribute *text = nullptr;
	const bin_attribute *bin = nullptr;
	std::uint64_t size = 0; // as stat reports it
	bool active = true; // false once removed; open files then fail with -ENODEV
	int active_refs = 0; // handler calls in progress
	unsigned event = 1; // raised by the notify worker; open files start with snapshot 0
	bool notify_queued = false; // on the notify worker's list: later notifications merge
	std::vector<int> open_fds; // vk::fs files open on this node
	WaitQueue wq; // pollers and the drain at removal

	Node *find(std::string_view child) const;
	std::string path() const; // "/vumo/tiva/uptime"; "" for the root
};

Node &sysfs_root();
void sysfs_reset();

// Adds a child to dir; -EEXIST (with the kernel's duplicate warning) when taken.
int tree_add(Node &dir, std::shared_ptr<Node> child);
// Removes the node and everything below it: deactivates each node, waits for its
// handler calls to end, unhooks it and tells the tree listeners.
void tree_remove(Node &node);

// Handler calls hold an active reference; false when the node is gone.
bool node_get_active(Node &n);
void node_put_active(Node &n);

// Raises the node's event, wakes pollers and runs the open files' notify hooks.
void node_notify(Node &n);

// kernfs_notify: queues the node for the notify worker, which runs node_notify in
// process context; a node already queued is not queued again. Any context.
void node_notify_later(Node &n);
// The notify worker (kworker/0:0), started at boot and stopped at shutdown.
void notify_worker_start();
void notify_worker_stop();

// Walks "/a/b/c" from the root; null (and *error) when a component is missing.
std::shared_ptr<Node> tree_lookup(std::string_view path, int *error);

// Every node below the root, depth first (parents before children).
void tree_walk(const std::function<void(Node &)> &fn);

} // namespace vk::detail
