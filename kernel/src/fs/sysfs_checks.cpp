// What a module leaves in the sysfs tree at unload, and what is left at shutdown.
#include <algorithm>

#include "kobject_impl.hpp"

namespace vk::detail {
namespace {

std::string where(const kobject *k) { return k->dir ? k->dir->path() : "(no directory)"; }

} // namespace

std::vector<std::string> remove_sysfs_in(const AddressRange &m)
{
	std::vector<std::string> out;
	// By path: a removal may wait for handlers, and the tree may change meanwhile.
	std::vector<std::string> files;
	tree_walk([&](Node &n) {
		if (n.is_dir)
			return;
		const void *rec = n.binary ? static_cast<const void *>(n.bin) : static_cast<const void *>(n.text);
		if (m.contains(rec) || m.contains(reinterpret_cast<const void *>(n.creator)))
			files.push_back(n.path());
	});
	for (const auto &path : files) {
		int err = 0;
		auto n = tree_lookup(path, &err);
		if (!n)
			continue;
		out.push_back("sysfs file " + path + " still present");
		tree_remove(*n);
	}
	auto alive = kobjects_alive();
	std::reverse(alive.begin(), alive.end()); // children were made after their parents
	for (kobject *k : alive) {
		if (!m.contains(reinterpret_cast<const void *>(k->creator)) || k->refcount <= 0)
			continue;
		out.push_back("kobject '" + k->name + "' (" + where(k) + ") still present");
		kobject_force_release(k);
	}
	return out;
}

std::vector<std::string> remove_all_kobjects()
{
	std::vector<std::string> out;
	auto alive = kobjects_alive();
	std::reverse(alive.begin(), alive.end());
	for (kobject *k : alive) {
		if (k->refcount <= 0)
			continue;
		out.push_back("kobject '" + k->name + "' (" + where(k) + ") still present");
		kobject_force_release(k);
	}
	return out;
}

} // namespace vk::detail
