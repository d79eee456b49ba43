#include "vboard/bus_trace.hpp"
#include <cerrno>
#include <chrono>
#include <ctime>
#include "vk/kernel.hpp"
#include "vsim/board.hpp"
#include "vsim/words.hpp"

namespace vboard {
namespace {

void append_hex(std::string &out, const std::vector<std::uint8_t> &bytes)
{
	static constexpr char kDigits[] = "0123456789abcdef";
	for (auto b : bytes) {
		out += kDigits[b >> 4];
		out += kDigits[b & 15];
	}
}

} // namespace

BusTrace::BusTrace(vsim::Board &board, std::string default_path)
	: board_(board), default_path_(std::move(default_path))
{
}

BusTrace::~BusTrace() { stop(); }

std::string BusTrace::format(const vsim::BusCycle &c, unsigned long jiffies, std::int64_t wall_ns)
{
	const std::uint64_t us = c.begin_ns / 1000;
	const std::time_t secs = static_cast<std::time_t>(wall_ns / 1'000'000'000);
	std::tm tm{};
	gmtime_r(&secs, &tm);
	char head[96];
	std::snprintf(head, sizeof head, "[%5llu.%06llu] j=%lu %04d-%02d-%02dT%02d:%02d:%02d.%06lldZ tx=",
		      static_cast<unsigned long long>(us / 1'000'000), static_cast<unsigned long long>(us % 1'000'000),
		      jiffies, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
		      static_cast<long long>(wall_ns % 1'000'000'000 / 1000));
	std::string line = head;
	append_hex(line, c.mosi);
	line += " rx=";
	append_hex(line, c.miso);
	line += c.mode == vsim::ControllerMode::Application ? " app " : " boot ";
	line += c.meaning;
	line += '\n';
	return line;
}

int BusTrace::start(const std::string &path)
{
	std::FILE *f = std::fopen(path.c_str(), "a");
	if (!f)
		return -errno;
	std::lock_guard lock(mutex_);
	stop_locked();
	file_ = f;
	path_ = path;
	board_.set_bus_sink([this, f](const vsim::BusCycle &c) {
		// The cycle began this many ticks ago on the kernel's clock.
		const std::uint64_t ago = vk::ticks_since_boot() - c.begin_ns / 1'000'000;
		const auto wall = std::chrono::system_clock::now().time_since_epoch();
		std::string line = format(c, vk::jiffies_now() - static_cast<unsigned long>(ago),
					  std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
		queue_.post([f, line = std::move(line)] {
			std::fwrite(line.data(), 1, line.size(), f);
			std::fflush(f);
		});
	});
	return 0;
}

void BusTrace::stop()
{
	std::lock_guard lock(mutex_);
	stop_locked();
}

void BusTrace::stop_locked()
{
	if (!file_)
		return;
	board_.set_bus_sink({});
	queue_.drain();
	std::fclose(file_);
	file_ = nullptr;
	path_.clear();
}

std::string BusTrace::show() const
{
	std::lock_guard lock(mutex_);
	return file_ ? "on " + path_ + "\n" : "off\n";
}

int BusTrace::store(std::string_view text)
{
	const auto w = vsim::words(text);
	if (w.size() == 1 && w[0] == "off") {
		stop();
		return 0;
	}
	if (w.empty() || w[0] != "on" || w.size() > 2)
		return -EINVAL;
	const std::string path = w.size() == 2 ? std::string(w[1]) : default_path_;
	// Relative to what would be anybody's guess: vumosim's directory is not the writer's.
	if (path.empty() || path[0] != '/')
		return -EINVAL;
	return start(path);
}

} // namespace vboard
