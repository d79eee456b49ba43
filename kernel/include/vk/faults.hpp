// Fault injection at named kernel calls, like failslab.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk::faults {

// The nth call (1-based, counted from now) of the named call fails with error.
void fail_nth(std::string_view name, unsigned nth, int error);
// Every call fails with error until cleared.
void fail_always(std::string_view name, int error);
void clear();
// Calls made to the named point since the last clear().
unsigned calls(std::string_view name);

// At an injection point: 0 to go on, else the negative errno to fail with.
int check(std::string_view name);

// An injection point reached often from one place (a static there): its call
// counter is found once, so reaching it while nothing is armed is one increment.
// name must outlive it (a literal).
class Site {
public:
	explicit Site(std::string_view name);
	int check() const
	{
		if (!armed_->load(std::memory_order_acquire)) {
			calls_->fetch_add(1, std::memory_order_relaxed);
			return 0;
		}
		return vk::faults::check(name_);
	}

private:
	std::string_view name_;
	const std::atomic<bool> *armed_; // a rule or a recording wants every call by name
	std::atomic<unsigned> *calls_;
};

struct Point {
	std::string name;
	unsigned nth;
	int error;
};

// Runs scenario once with no fault, recording the injection points it reaches
// (restricted to names when not empty), then once per recorded call with exactly
// that call failing. scenario receives the point (none for the first run).
// Returns the points swept.
std::vector<Point> sweep(const std::function<void(const std::optional<Point> &)> &scenario,
			 const std::vector<std::string> &names = {}, int error = -12);

} // namespace vk::faults
