// Reports of the debug checks, kept for the tests and written to the log.
#include <mutex>
#include "vk/thread_annotations.hpp"
#include <utility>
#include "log.hpp"
#include "vk/splat.hpp"

namespace vk {
namespace {

vk::Mutex lock;
std::vector<Splat> pending VK_GUARDED_BY(lock);

} // namespace

std::vector<Splat> splats()
{
	vk::MutexLock lk(lock);
	return pending;
}

std::vector<Splat> take_splats()
{
	vk::MutexLock lk(lock);
	return std::exchange(pending, {});
}

void report_splat(std::string kind, std::string text)
{
	if (text.empty() || text.back() != '\n')
		text += '\n';
	{
		vk::MutexLock lk(lock);
		pending.push_back({kind, text});
	}
	detail::log_write(kind == "warn" ? 4 : 3, "------------[ cut here ]------------\n" + text);
}

} // namespace vk
