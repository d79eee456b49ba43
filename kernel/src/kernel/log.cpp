// The kernel log buffer: printk records with their level and kernel time.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include "vk/thread_annotations.hpp"
#include "linux/printk.h"
#include "log.hpp"
#include "vk/kernel.hpp"
#include "vk/log.hpp"
#include "linux/kernel.h" // last: its min/max macros

namespace vk::log {
namespace {

vk::Mutex records_lock;
std::deque<Record> buffer VK_GUARDED_BY(records_lock);
// Like the kernel's ring buffer the log forgets its oldest records, so that a
// board running for days keeps a bounded log.
constexpr std::size_t max_records = 1 << 18;

vk::Mutex sinks_lock; // held while sinks run, so unsubscribe waits for them
std::map<int, Sink> sinks VK_GUARDED_BY(sinks_lock);
int next_token VK_GUARDED_BY(sinks_lock) = 1;

bool echo()
{
	static const bool on = [] {
		const char *e = std::getenv("VUMO_DMESG");
		return e && std::strcmp(e, "1") == 0;
	}();
	return on;
}

void publish(const Record &r)
{
	if (echo())
		std::fputs(format_dmesg(r).c_str(), stderr);
	vk::MutexLock lk(sinks_lock);
	for (auto &[token, sink] : sinks)
		sink(r);
}

} // namespace

std::vector<Record> records()
{
	vk::MutexLock lk(records_lock);
	return {buffer.begin(), buffer.end()};
}

void clear()
{
	vk::MutexLock lk(records_lock);
	buffer.clear();
}

bool contains(std::string_view needle) { return count(needle) > 0; }

std::size_t count(std::string_view needle)
{
	vk::MutexLock lk(records_lock);
	std::size_t n = 0;
	for (auto &r : buffer)
		n += r.text.find(needle) != std::string::npos;
	return n;
}

std::string format_dmesg(const Record &r)
{
	char stamp[32];
	std::snprintf(stamp, sizeof stamp, "[%5llu.%06llu] ", static_cast<unsigned long long>(r.time_ns / 1000000000),
		      static_cast<unsigned long long>(r.time_ns % 1000000000 / 1000));
	std::string text = r.text;
	while (!text.empty() && text.back() == '\n')
		text.pop_back();
	return stamp + text + "\n";
}

std::string dmesg()
{
	std::string out;
	for (auto &r : records())
		out += format_dmesg(r);
	return out;
}

int subscribe(Sink sink)
{
	vk::MutexLock lk(sinks_lock);
	int token = next_token++;
	sinks.emplace(token, std::move(sink));
	return token;
}

void unsubscribe(int token)
{
	vk::MutexLock lk(sinks_lock);
	sinks.erase(token);
}

} // namespace vk::log

namespace vk::detail {

void log_write(int level, std::string text)
{
	log::Record r{level, now_ns(), std::move(text)};
	{
		vk::MutexLock lk(log::records_lock);
		log::buffer.push_back(r);
		if (log::buffer.size() > log::max_records)
			log::buffer.pop_front();
	}
	log::publish(r);
}

} // namespace vk::detail

extern "C" {

int vprintk(const char *fmt, __builtin_va_list args)
{
	int level = 4; // the default message level
	bool cont = false;
	while (fmt[0] == '\001' && fmt[1]) {
		if (fmt[1] >= '0' && fmt[1] <= '7')
			level = fmt[1] - '0';
		else if (fmt[1] == 'c')
			cont = true;
		fmt += 2;
	}
	va_list copy;
	va_copy(copy, args);
	char small[512];
	int n = __vk_vsnprintf(small, sizeof small, fmt, args);
	std::string text;
	if (static_cast<std::size_t>(n) < sizeof small) {
		text.assign(small, static_cast<std::size_t>(n));
	} else {
		text.resize(static_cast<std::size_t>(n) + 1);
		__vk_vsnprintf(text.data(), text.size(), fmt, copy);
		text.resize(static_cast<std::size_t>(n));
	}
	va_end(copy);
	if (cont) {
		// A continuation joins the previous record while that has not ended its line.
		vk::UniqueLock lk(vk::log::records_lock);
		auto &b = vk::log::buffer;
		if (!b.empty() && (b.back().text.empty() || b.back().text.back() != '\n')) {
			b.back().text += text;
			return n;
		}
	}
	vk::detail::log_write(level, std::move(text));
	return n;
}

int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

} // extern "C"
