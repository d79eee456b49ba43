// The module loader: a fresh dlopen per load (so module statics start anew),
// init_module as the loader's task, and at unload cleanup_module followed by the
// checks for everything the module left behind.
#include "vk/module.hpp"

#include <cerrno>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include "vk/thread_annotations.hpp"
#include <set>

#include "filp_impl.hpp"
#include "kobject_impl.hpp"
#include "log.hpp"
#include "pages_impl.hpp"
#include "sched.hpp"
#include "vk/splat.hpp"

namespace vk {

struct Module::Impl {
	std::string path;
	std::string name; // file name without directory and extension
	std::string license;
	void *handle = nullptr;
	detail::AddressRange range;
	std::size_t wq_mark = 0;
};

namespace {

// Loaders may run on several host threads.
struct Loaded {
	vk::Mutex mu;
	std::set<std::string> paths VK_GUARDED_BY(mu);
	bool claim(const std::string &p)
	{
		vk::MutexLock lock(mu);
		return paths.insert(p).second;
	}
	void release(const std::string &p)
	{
		vk::MutexLock lock(mu);
		paths.erase(p);
	}
};

Loaded &loaded()
{
	static Loaded l;
	return l;
}

std::string module_name(const std::string &path)
{
	auto slash = path.find_last_of('/');
	std::string n = slash == std::string::npos ? path : path.substr(slash + 1);
	if (auto dot = n.find('.'); dot != std::string::npos)
		n.resize(dot);
	return n;
}

detail::AddressRange range_of(void *handle)
{
	link_map *lm = nullptr;
	detail::AddressRange r;
	if (dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm)
		return r;
	struct Ctx {
		ElfW(Addr) base;
		detail::AddressRange *r;
	} ctx{lm->l_addr, &r};
	dl_iterate_phdr(
		[](dl_phdr_info *info, size_t, void *data) {
			auto *c = static_cast<Ctx *>(data);
			if (info->dlpi_addr != c->base)
				return 0;
			for (int i = 0; i < info->dlpi_phnum; ++i) {
				const auto &ph = info->dlpi_phdr[i];
				if (ph.p_type != PT_LOAD)
					continue;
				std::uintptr_t b = info->dlpi_addr + ph.p_vaddr, e = b + ph.p_memsz;
				if (!c->r->begin || b < c->r->begin)
					c->r->begin = b;
				if (e > c->r->end)
					c->r->end = e;
			}
			return 1;
		},
		&ctx);
	return r;
}

// Everything the module left: each one a splat; afterwards nothing in the kernel
// points into the module any more.
void unload_checks(Module::Impl &m)
{
	std::vector<std::string> left;
	auto add = [&](std::vector<std::string> v) { left.insert(left.end(), v.begin(), v.end()); };
	add(detail::disarm_timers_in(m.range));
	add(detail::forget_work_in(m.range));
	add(detail::destroy_workqueues_since(m.wq_mark));
	add(detail::close_files_in(m.range));
	add(detail::remove_sysfs_in(m.range));
	add(detail::free_pages_in(m.range));
	add(detail::forget_mutexes_in(m.range));
	for (auto &what : left)
		report_splat("leak-at-unload", "BUG: module " + m.name + " unloaded with " + what + "\n");
}

void unmap(Module::Impl &m)
{
	if (!m.handle)
		return;
	dlclose(m.handle);
	m.handle = nullptr;
	loaded().release(m.path);
	// A module must not stay mapped: the next load would see its old statics.
	if (void *again = dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
		dlclose(again);
		report_splat("misuse", "module " + m.name + " is still mapped after unload\n");
	}
}

// dlsym() also searches the object's dependencies: an object without its own
// init_module would find the C library's (the host's system call). Only
// definitions inside the module itself count.
void *own_symbol(const detail::AddressRange &range, void *handle, const char *name)
{
	void *p = handle ? dlsym(handle, name) : nullptr;
	return p && range.contains(p) ? p : nullptr;
}

} // namespace

Result<std::unique_ptr<Module>> Module::insmod(const std::string &path, const Process &loader, int *init_result)
{
	using R = Result<std::unique_ptr<Module>>;
	auto impl = std::make_unique<Impl>();
	impl->path = path;
	impl->name = module_name(path);
	if (!loaded().claim(path)) {
		detail::log_write(3, "module " + impl->name + " is already loaded\n");
		return R::error(-EEXIST);
	}
	impl->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!impl->handle) {
		detail::log_write(3, std::string("insmod: ") + dlerror() + "\n");
		loaded().release(path);
		return R::error(-ENOEXEC);
	}
	impl->range = range_of(impl->handle);
	auto init = reinterpret_cast<int (*)()>(own_symbol(impl->range, impl->handle, "init_module"));
	if (!init) {
		detail::log_write(3, impl->name + ": no init_module\n");
		unmap(*impl);
		return R::error(-ENOEXEC);
	}
	if (auto *lic = static_cast<const char *>(own_symbol(impl->range, impl->handle, "__vk_modinfo_license")))
		impl->license = lic;
	else
		detail::log_write(4, impl->name + ": module license 'unspecified' taints kernel.\n");
	impl->wq_mark = detail::workqueue_mark();
	int r;
	{
		detail::ProcessEntry entry(loader);
		r = init();
		if (r > 0) {
			detail::log_write(4, impl->name + ": init suspiciously returned " + std::to_string(r) +
						     ", it should follow 0/-E convention\n");
			r = 0;
		}
		if (r < 0)
			unload_checks(*impl);
	}
	if (r < 0) {
		unmap(*impl);
		if (init_result)
			*init_result = r;
		return R::error(r);
	}
	return std::make_unique<Module>(std::move(impl));
}

Module::Module(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void Module::rmmod(const Process &unloader)
{
	if (!impl_ || !impl_->handle)
		return;
	{
		detail::ProcessEntry entry(unloader);
		if (auto cleanup = reinterpret_cast<void (*)()>(own_symbol(impl_->range, impl_->handle, "cleanup_module")))
			cleanup();
		unload_checks(*impl_);
	}
	unmap(*impl_);
}

Module::~Module()
{
	if (!impl_ || !impl_->handle)
		return;
	if (Kernel::booted()) {
		rmmod(Process("rmmod", 1));
	} else {
		// The kernel went first and took the module's objects with it.
		unmap(*impl_);
	}
}

const std::string &Module::path() const { return impl_->path; }
const std::string &Module::license() const { return impl_->license; }

void *Module::symbol(const char *name) const
{
	return own_symbol(impl_->range, impl_->handle, name);
}

} // namespace vk
