// Fault injection at named kernel calls. Test threads arm faults while kernel
// tasks reach the points, so the table has its own lock.
#include "vk/faults.hpp"

#include <map>
#include <mutex>
#include "vk/thread_annotations.hpp"

namespace vk::faults {
namespace {

struct Rule {
	unsigned countdown = 0; // fail when it reaches 0; 0 with always set means every call
	bool always = false;
	int error = 0;
};

struct Recording {
	bool on = false;
	std::vector<std::string> names; // restriction, empty: all
	std::vector<Point> points;
};

struct Table {
	vk::Mutex mu;
	std::map<std::string, Rule, std::less<>> rules VK_GUARDED_BY(mu);
	std::map<std::string, unsigned, std::less<>> calls VK_GUARDED_BY(mu);
	Recording rec VK_GUARDED_BY(mu);
};

Table &table()
{
	static Table t;
	return t;
}

bool wanted(const std::vector<std::string> &names, std::string_view name)
{
	if (names.empty())
		return true;
	for (const auto &n : names)
		if (n == name)
			return true;
	return false;
}

} // namespace

void fail_nth(std::string_view name, unsigned nth, int error)
{
	auto &t = table();
	vk::MutexLock lock(t.mu);
	t.rules[std::string(name)] = Rule{nth == 0 ? 1 : nth, false, error};
}

void fail_always(std::string_view name, int error)
{
	auto &t = table();
	vk::MutexLock lock(t.mu);
	t.rules[std::string(name)] = Rule{0, true, error};
}

void clear()
{
	auto &t = table();
	vk::MutexLock lock(t.mu);
	t.rules.clear();
	t.calls.clear();
}

unsigned calls(std::string_view name)
{
	auto &t = table();
	vk::MutexLock lock(t.mu);
	auto it = t.calls.find(name);
	return it == t.calls.end() ? 0 : it->second;
}

int check(std::string_view name)
{
	auto &t = table();
	vk::MutexLock lock(t.mu);
	auto c = t.calls.find(name);
	if (c == t.calls.end())
		c = t.calls.emplace(std::string(name), 0).first;
	unsigned n = ++c->second;
	if (t.rec.on && wanted(t.rec.names, name))
		t.rec.points.push_back(Point{std::string(name), n, 0});
	auto r = t.rules.find(name);
	if (r == t.rules.end())
		return 0;
	if (r->second.always)
		return r->second.error;
	if (--r->second.countdown == 0) {
		int e = r->second.error;
		t.rules.erase(r);
		return e;
	}
	return 0;
}

std::vector<Point> sweep(const std::function<void(const std::optional<Point> &)> &scenario,
			 const std::vector<std::string> &names, int error)
{
	auto &t = table();
	clear();
	{
		vk::MutexLock lock(t.mu);
		t.rec = Recording{true, names, {}};
	}
	scenario(std::nullopt);
	std::vector<Point> points;
	{
		vk::MutexLock lock(t.mu);
		points = std::move(t.rec.points);
		t.rec = Recording{};
	}
	for (auto &p : points) {
		p.error = error;
		clear();
		fail_nth(p.name, p.nth, error);
		scenario(p);
	}
	clear();
	return points;
}

} // namespace vk::faults
