// sysfs attributes: text files backed by kobj_attribute records and binary files
// backed by bin_attribute records, and their change notification.
#include <memory>
#include <string>

#include "kobject_impl.hpp"
#include "vk/faults.hpp"
#include "vk/splat.hpp"
#include "linux/errno.h"
#include "linux/kobject.h"
#include "linux/sysfs.h"

using namespace vk::detail;

namespace {

constexpr mode_t all_perm = 07777;

Node *dir_of(kobject *kobj, const char *op)
{
	if (!kobj)
		return nullptr;
	kobject *k = kobject_checked(kobj, op);
	return k && k->dir ? k->dir.get() : nullptr;
}

int add_file(kobject *kobj, const attribute *attr, const char *op, std::uintptr_t creator,
	     const std::function<void(Node &)> &fill)
{
	if (int e = vk::faults::check(op))
		return e;
	Node *dir = dir_of(kobj, op);
	if (!dir || !attr || !attr->name) {
		vk::report_splat("warn", std::string("WARNING: ") + op + " without a kobject or attribute\n");
		return -EINVAL;
	}
	auto n = std::make_shared<Node>();
	n->name = attr->name;
	n->mode = attr->mode & all_perm;
	n->creator = creator;
	fill(*n);
	return tree_add(*dir, std::move(n));
}

void remove_file(kobject *kobj, const attribute *attr)
{
	if (!kobj || !attr || !attr->name)
		return;
	Node *dir = dir_of(kobj, "sysfs_remove_file");
	if (!dir)
		return;
	// By name, as kernfs does; a file that was never created is no error.
	if (Node *n = dir->find(attr->name); n && !n->is_dir)
		tree_remove(*n);
}

} // namespace

extern "C" int sysfs_create_file(kobject *kobj, const attribute *attr)
{
	auto creator = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
	return add_file(kobj, attr, "sysfs_create_file", creator, [&](Node &n) {
		// The attribute is the first member of its kobj_attribute.
		n.text = reinterpret_cast<const kobj_attribute *>(attr);
		n.size = 4096;
	});
}

extern "C" void sysfs_remove_file(kobject *kobj, const attribute *attr) { remove_file(kobj, attr); }

extern "C" int sysfs_create_bin_file(kobject *kobj, const bin_attribute *attr)
{
	auto creator = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
	return add_file(kobj, attr ? &attr->attr : nullptr, "sysfs_create_bin_file", creator, [&](Node &n) {
		n.binary = true;
		n.bin = attr;
		n.size = attr->size;
	});
}

extern "C" void sysfs_remove_bin_file(kobject *kobj, const bin_attribute *attr)
{
	remove_file(kobj, attr ? &attr->attr : nullptr);
}

extern "C" void sysfs_notify(kobject *kobj, const char *dir, const char *attr)
{
	// The lookup takes kernfs_mutex; the wake-up itself comes later from a work item.
	might_sleep("sysfs_notify");
	Node *n = dir_of(kobj, "sysfs_notify");
	if (n && dir)
		n = n->find(dir);
	if (n && attr)
		n = n->find(attr);
	if (n && n->is_dir)
		vk::report_splat("warn", "WARNING: kernfs_notify on the directory " + n->path() + "\n");
	else if (n)
		node_notify_later(*n);
}
