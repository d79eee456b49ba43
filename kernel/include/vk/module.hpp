// Loading modules: a shared object with init_module/cleanup_module, loaded fresh
// (new statics) every time.
#pragma once
#include <memory>
#include <string>
#include "kernel.hpp"
#include "result.hpp"

namespace vk {

class Module {
public:
	// dlopen()s the object, reads its licence and runs init_module() as loader's
	// task. A non-zero result unloads it again and is returned; init_result, when
	// given, then also holds it (it stays 0 when init never ran).
	static Result<std::unique_ptr<Module>> insmod(const std::string &path, const Process &loader,
						      int *init_result = nullptr);
	// Runs cleanup_module() as unloader's task, then the unload checks (timers armed,
	// work queued or running, kobjects, sysfs files, pages, devices the module left),
	// each a splat, and unloads the object.
	void rmmod(const Process &unloader);
	~Module(); // rmmod as "rmmod" if still loaded
	Module(const Module &) = delete;
	Module &operator=(const Module &) = delete;

	const std::string &path() const;
	const std::string &license() const;
	// Looks up a symbol of the module (tests use it for the module's own functions).
	void *symbol(const char *name) const;

	struct Impl;
	explicit Module(std::unique_ptr<Impl> impl);

private:
	std::unique_ptr<Impl> impl_;
};

} // namespace vk
