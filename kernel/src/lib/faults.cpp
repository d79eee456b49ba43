// Fault injection at named kernel calls. Test threads arm faults while kernel
// tasks reach the points, so the table has its own lock. A point is reached on
// every spidev ioctl: while nothing is armed or recorded, counting its call takes
// no lock (a counter per name that lives as long as the process; a Site holds
// its own, the others are found through a small per-thread cache).
#include "vk/faults.hpp"

#include <array>
#include <atomic>
#include <map>
#include <memory>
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
	// Never erased (clear() zeroes them), so a counter's address stays valid.
	std::map<std::string, std::unique_ptr<std::atomic<unsigned>>, std::less<>> calls VK_GUARDED_BY(mu);
	Recording rec VK_GUARDED_BY(mu);
	// Set while a rule or a recording wants every call under the lock.
	std::atomic<bool> armed{false};
	void update_armed() VK_REQUIRES(mu) { armed.store(!rules.empty() || rec.on, std::memory_order_release); }
};

Table &table()
{
	static Table t;
	return t;
}

using Calls = std::map<std::string, std::unique_ptr<std::atomic<unsigned>>, std::less<>>;

Calls::value_type &counter(Table &t, std::string_view name) VK_REQUIRES(t.mu)
{
	auto c = t.calls.find(name);
	if (c == t.calls.end())
		c = t.calls.emplace(std::string(name), std::make_unique<std::atomic<unsigned>>(0)).first;
	return *c;
}

// The counter of a name, from those this thread used last when it is there: the
// points pass the same literal each time, found by its address first (the name
// itself is still compared, as a text built at run time may reuse an address).
std::atomic<unsigned> &cached_counter(Table &t, std::string_view name)
{
	struct Entry {
		const char *text = nullptr;
		Calls::value_type *entry = nullptr;
	};
	thread_local std::array<Entry, 8> cache;
	thread_local std::size_t next = 0;
	for (auto &e : cache)
		if (e.text == name.data() && e.entry->first == name)
			return *e.entry->second;
	Calls::value_type *entry;
	{
		vk::MutexLock lock(t.mu);
		entry = &counter(t, name);
	}
	cache[next++ % cache.size()] = {name.data(), entry};
	return *entry->second;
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
	t.update_armed();
}

void fail_always(std::string_view name, int error)
{
	auto &t = table();
	vk::MutexLock lock(t.mu);
	t.rules[std::string(name)] = Rule{0, true, error};
	t.update_armed();
}

void clear()
{
	auto &t = table();
	vk::MutexLock lock(t.mu);
	t.rules.clear();
	for (auto &[name, count] : t.calls)
		count->store(0, std::memory_order_relaxed);
	t.update_armed();
}

unsigned calls(std::string_view name)
{
	auto &t = table();
	vk::MutexLock lock(t.mu);
	auto it = t.calls.find(name);
	return it == t.calls.end() ? 0 : it->second->load(std::memory_order_relaxed);
}

int check(std::string_view name)
{
	auto &t = table();
	if (!t.armed.load(std::memory_order_acquire)) {
		cached_counter(t, name).fetch_add(1, std::memory_order_relaxed);
		return 0;
	}
	vk::MutexLock lock(t.mu);
	unsigned n = counter(t, name).second->fetch_add(1, std::memory_order_relaxed) + 1;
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
		t.update_armed();
		return e;
	}
	return 0;
}

Site::Site(std::string_view name) : name_(name)
{
	auto &t = table();
	vk::MutexLock lock(t.mu);
	armed_ = &t.armed;
	calls_ = counter(t, name).second.get();
}

std::vector<Point> sweep(const std::function<void(const std::optional<Point> &)> &scenario,
			 const std::vector<std::string> &names, int error)
{
	auto &t = table();
	clear();
	{
		vk::MutexLock lock(t.mu);
		t.rec = Recording{true, names, {}};
		t.update_armed();
	}
	scenario(std::nullopt);
	std::vector<Point> points;
	{
		vk::MutexLock lock(t.mu);
		points = std::move(t.rec.points);
		t.rec = Recording{};
		t.update_armed();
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
