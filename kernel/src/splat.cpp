// Reports of the debug checks, kept for the tests and written to the log.
#include <mutex>
#include <utility>
#include "log.hpp"
#include "vk/splat.hpp"

namespace vk {
namespace {

std::mutex lock;
std::vector<Splat> pending;

} // namespace

std::vector<Splat> splats()
{
	std::lock_guard lk(lock);
	return pending;
}

std::vector<Splat> take_splats()
{
	std::lock_guard lk(lock);
	return std::exchange(pending, {});
}

void report_splat(std::string kind, std::string text)
{
	if (text.empty() || text.back() != '\n')
		text += '\n';
	{
		std::lock_guard lk(lock);
		pending.push_back({kind, text});
	}
	detail::log_write(kind == "warn" ? 4 : 3, "------------[ cut here ]------------\n" + text);
}

} // namespace vk
