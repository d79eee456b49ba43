// Boot and shutdown of the sysfs tree, the file interfaces, devices and pages.
#include "chardev_impl.hpp"
#include "filp_impl.hpp"
#include "fs_hooks.hpp"
#include "kobject_impl.hpp"
#include "pages_impl.hpp"
#include "sysfs_tree.hpp"
#include "sched.hpp"
#include "vk/faults.hpp"

namespace vk::detail {

// The notify worker starts last, so it begins on state the resets have already cleared; shutdown
// stops it first.
void subsystems_boot()
{
	faults::clear();
	fs_reset();
	sysfs_reset();
	kobjects_reset();
	notify_worker_start();
}

std::vector<std::string> subsystems_shutdown()
{
	notify_worker_stop();
	std::vector<std::string> left;
	auto add = [&](std::vector<std::string> v) { left.insert(left.end(), v.begin(), v.end()); };
	// A zero count adds no entry; 2 gives "2 sysfs file(s) open". Boot ignores this count.
	if (std::size_t n = fs_reset())
		left.push_back(std::to_string(n) + " sysfs file(s) open");
	add(close_all_files());
	add(remove_all_kobjects());
	for (auto &p : devices_registered(true))
		left.push_back("char device " + p);
	add(free_all_pages());
	// Reset only after the steps above have collected their leftovers into left.
	sysfs_reset();
	kobjects_reset();
	return left;
}

} // namespace vk::detail
