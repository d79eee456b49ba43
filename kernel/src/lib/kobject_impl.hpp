// The kobject behind the opaque struct kobject of linux/kobject.h.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sysfs_tree.hpp"

struct kobject {
	std::string name;
	int refcount = 1;
	kobject *parent = nullptr;
	std::shared_ptr<vk::detail::Node> dir; // null once released
	std::uintptr_t creator = 0;
};

namespace vk::detail {

// A kobject the kernel made and not yet released, else null (with a "misuse" splat
// naming op when reported).
kobject *kobject_checked(const kobject *k, const char *op);
// Live kobjects, oldest first.
std::vector<kobject *> kobjects_alive();
// Removes a kobject's directory and drops every reference to it (unload clean-up).
void kobject_force_release(kobject *k);
void kobjects_reset();

} // namespace vk::detail

namespace vk::detail {

// Unload checks: sysfs files whose records or creator lie in the module, and the
// module's kobjects still alive. Each is removed and described.
std::vector<std::string> remove_sysfs_in(const AddressRange &module);
// Shutdown: every kobject still alive, removed and described.
std::vector<std::string> remove_all_kobjects();

} // namespace vk::detail
