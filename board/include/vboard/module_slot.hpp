// The module as the board runs it: loaded at the start, unloaded at the stop,
// and in between unloaded and loaded again through the "module" control file,
// so that user code can be tested against the tree going away and coming back.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include "vk/module.hpp"

namespace vboard {

class ModuleSlot {
public:
	// path: the module; pid: the board's, for the insmod and rmmod tasks.
	ModuleSlot(std::string path, pid_t pid) : path_(std::move(path)), pid_(pid) {}
	~ModuleSlot() { unload(); }
	ModuleSlot(const ModuleSlot &) = delete;
	ModuleSlot &operator=(const ModuleSlot &) = delete;

	// 0, or -errno: -EEXIST when loaded already; a failed init's result (also in
	// *init_result, which stays 0 when the object could not be loaded at all).
	int load(int *init_result = nullptr);
	// 0, or -ENOENT when not loaded.
	int unload();
	bool loaded() const;

	// The "module" control file: "loaded\n" or "unloaded\n"; a write is "load",
	// "unload" or "reload" (unload, then load).
	std::string show() const;
	int store(std::string_view text);

private:
	int load_locked(int *init_result);
	int unload_locked();

	const std::string path_;
	const pid_t pid_;
	mutable std::mutex mutex_;
	std::unique_ptr<vk::Module> module_; // guarded by mutex_
};

} // namespace vboard
