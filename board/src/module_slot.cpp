/*
 * Loads and unloads one kernel module, by direct calls or text commands. The public methods take
 * mutex_ and the _locked ones expect it held, so a reload is a single step to other callers.
 */
#include "vboard/module_slot.hpp"
#include <cerrno>
#include "vsim/words.hpp"

namespace vboard {

int ModuleSlot::load(int *init_result)
{
	std::lock_guard lock(mutex_);
	return load_locked(init_result);
}

int ModuleSlot::unload()
{
	std::lock_guard lock(mutex_);
	return unload_locked();
}

bool ModuleSlot::loaded() const
{
	std::lock_guard lock(mutex_);
	return module_ != nullptr;
}

int ModuleSlot::load_locked(int *init_result)
{
	if (module_)
		return -EEXIST;
	int init = 0;
	auto m = vk::Module::insmod(path_, vk::Process("insmod", pid_), &init);
	if (init_result)
		*init_result = init;
	// A failing init's own code takes precedence over the loader's error.
	if (!m)
		return init ? init : m.error();
	module_ = std::move(m.value());
	return 0;
}

int ModuleSlot::unload_locked()
{
	if (!module_)
		return -ENOENT;
	module_->rmmod(vk::Process("rmmod", pid_));
	module_.reset();
	return 0;
}

std::string ModuleSlot::show() const { return loaded() ? "loaded\n" : "unloaded\n"; }

int ModuleSlot::store(std::string_view text)
{
	const auto w = vsim::words(text);
	if (w.size() != 1)
		return -EINVAL;
	std::lock_guard lock(mutex_);
	if (w[0] == "load")
		return load_locked(nullptr);
	if (w[0] == "unload")
		return unload_locked();
	// Reload also works with nothing loaded: the -ENOENT is ignored and the load goes ahead.
	if (w[0] == "reload") {
		(void)unload_locked();
		return load_locked(nullptr);
	}
	return -EINVAL;
}

} // namespace vboard
