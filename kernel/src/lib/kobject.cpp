// Reference-counted kobjects, each a directory of the sysfs tree. A released
// kobject is kept (dead) until shutdown, so a second put on it is reported as
// misuse instead of touching freed memory.
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "kobject_impl.hpp"
#include "log.hpp"
#include "vk/faults.hpp"
#include "vk/splat.hpp"
#include "linux/kobject.h"

namespace vk::detail {
namespace {

// Creates named, reference-counted directories in the sysfs tree and keeps a registry entry for
// each. kobject_create_and_add links a node and registers its owner with one reference; gets and
// puts then pass through kobject_checked, and the put that reaches zero calls release. A child
// holds a reference on its parent, so the last put on a leaf can travel up the chain. Entries stay
// in both containers until kobjects_reset, which invalidates the pointers handed out.
struct Registry {
	std::vector<std::unique_ptr<kobject>> all; // live and dead, in creation order
	std::unordered_set<const kobject *> known;
};

Registry &registry()
{
	static Registry r;
	return r;
}

std::string describe(const kobject *k)
{
	return "'" + k->name + "'";
}

// Expects the count to be 0 already. Dropping the parent's reference may release the parent too,
// recursively.
void release(kobject *k)
{
	if (k->dir) {
		auto dir = std::move(k->dir);
		tree_remove(*dir);
		// The node is shared and may outlive this call through another holder, so its back pointer
		// is cut.
		dir->kobj = nullptr;
	}
	kobject *parent = k->parent;
	k->parent = nullptr;
	if (parent)
		kobject_put(parent);
}

} // namespace

kobject *kobject_checked(const kobject *k, const char *op)
{
	auto &r = registry();
	// Looked up by pointer value before anything is read through it, so a foreign address is
	// reported, not dereferenced.
	if (!r.known.count(k)) {
		report_splat("misuse", std::string(op) + ": not a kobject of this kernel\n");
		return nullptr;
	}
	auto *kk = const_cast<kobject *>(k);
	if (kk->refcount <= 0) {
		report_splat("misuse", std::string(op) + ": kobject " + describe(k) + " already released\n");
		return nullptr;
	}
	return kk;
}

std::vector<kobject *> kobjects_alive()
{
	std::vector<kobject *> v;
	for (auto &k : registry().all)
		if (k->refcount > 0)
			v.push_back(k.get());
	return v;
}

void kobject_force_release(kobject *k)
{
	if (k->refcount <= 0)
		return;
	// Zero first, so a later kobject_put on this object is reported as already released.
	k->refcount = 0;
	release(k);
}

void kobjects_reset()
{
	auto &r = registry();
	r.all.clear();
	r.known.clear();
}

} // namespace vk::detail

using namespace vk::detail;

extern "C" kobject *kobject_create_and_add(const char *name, kobject *parent)
{
	auto creator = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
	if (vk::faults::check("kobject_create_and_add"))
		return nullptr;
	if (!name)
		return nullptr;
	Node *pdir = &sysfs_root();
	if (parent) {
		kobject *p = kobject_checked(parent, "kobject_create_and_add");
		if (!p || !p->dir)
			return nullptr;
		pdir = p->dir.get();
	}
	auto &r = registry();
	auto k = std::make_unique<kobject>();
	k->name = name;
	k->creator = creator;
	auto dir = std::make_shared<Node>();
	dir->name = name;
	dir->is_dir = true;
	dir->mode = 0755;
	dir->creator = creator;
	dir->kobj = k.get();
	if (tree_add(*pdir, dir) != 0) {
		log_write(3, "kobject_add_internal failed for " + std::string(name) +
				     " with -EEXIST, don't try to register things with the same name in the same directory.\n");
		return nullptr;
	}
	k->dir = std::move(dir);
	// The parent's reference is taken only once the directory is in the tree, so the failure
	// returns above have nothing to undo.
	if (parent) {
		kobject_get(parent);
		k->parent = parent;
	}
	kobject *raw = k.get();
	r.known.insert(raw);
	r.all.push_back(std::move(k));
	return raw;
}

extern "C" kobject *kobject_get(kobject *kobj)
{
	if (!kobj)
		return nullptr;
	kobject *k = kobject_checked(kobj, "kobject_get");
	if (k)
		++k->refcount;
	return kobj;
}

extern "C" void kobject_put(kobject *kobj)
{
	if (!kobj)
		return;
	kobject *k = kobject_checked(kobj, "kobject_put");
	if (!k)
		return;
	if (--k->refcount == 0)
		release(k);
}

extern "C" const char *kobject_name(const kobject *kobj)
{
	return kobj ? kobj->name.c_str() : nullptr;
}
