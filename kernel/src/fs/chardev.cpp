// Character device nodes by path. Device models register from host threads while
// kernel tasks open them, so the registry has its own lock.
#include "vk/chardev.hpp"

#include <map>
#include <mutex>
#include "vk/thread_annotations.hpp"

#include "chardev_impl.hpp"
#include "vk/splat.hpp"

namespace vk {
namespace {

struct Registry {
	vk::Mutex mu;
	std::map<std::string, std::shared_ptr<detail::Device>, std::less<>> devices VK_GUARDED_BY(mu);
};

Registry &registry()
{
	static Registry r;
	return r;
}

} // namespace

CharDevice::CharDevice(std::string path, const file_operations *fops, void *priv, mode_t mode) : path_(std::move(path))
{
	auto d = std::make_shared<detail::Device>();
	d->path = path_;
	d->fops = fops;
	d->mode = mode & 07777;
	d->node.i_mode = static_cast<umode_t>(0020000 | d->mode); // S_IFCHR
	d->node.i_private = priv;
	auto &r = registry();
	vk::MutexLock lock(r.mu);
	if (!r.devices.emplace(path_, d).second)
		report_splat("misuse", "char device " + path_ + " registered twice\n");
}

CharDevice::~CharDevice()
{
	std::shared_ptr<detail::Device> d;
	{
		auto &r = registry();
		vk::MutexLock lock(r.mu);
		auto it = r.devices.find(path_);
		if (it == r.devices.end())
			return;
		d = it->second;
		r.devices.erase(it);
	}
	// Its operations and context die with the model: an open file would dangle.
	if (int n = d->open_files.load(); n > 0)
		report_splat("misuse", "char device " + path_ + " removed while " + std::to_string(n) +
					       " file(s) are open on it\n");
}

bool chardev_exists(const std::string &path) { return detail::device_find(path) != nullptr; }

namespace detail {

std::shared_ptr<Device> device_find(std::string_view path)
{
	auto &r = registry();
	vk::MutexLock lock(r.mu);
	auto it = r.devices.find(path);
	return it == r.devices.end() ? nullptr : it->second;
}

std::vector<std::string> devices_registered(bool reset)
{
	auto &r = registry();
	vk::MutexLock lock(r.mu);
	std::vector<std::string> v;
	for (auto &[p, d] : r.devices)
		v.push_back(p);
	if (reset)
		r.devices.clear();
	return v;
}

} // namespace detail
} // namespace vk
