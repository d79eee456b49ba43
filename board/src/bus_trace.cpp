/*
 * Records the board's bus cycles as text lines, a VCD dump or both. The sink given to the board
 * formats a line or copies the cycle, and jobs on queue_ write it to the file. Sink and jobs hold
 * raw pointers to the file and the writer, so an output is closed only through stop_locked, which
 * drains the queue first. mutex_ guards both outputs, and the _locked methods expect it held.
 */
#include "vboard/bus_trace.hpp"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <ctime>
#include "vboard/safe_file.hpp"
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

Error dump_error(int e)
{
	// O_NOFOLLOW yields ELOOP for a link at the end of the path; EINVAL is open_dump's own code.
	return {e == ELOOP ? "is a symbolic link" : e == EINVAL ? "not a regular file" : std::strerror(e), e};
}

// path for writing from its start, created when missing: no link followed at the
// end, no wait on a FIFO, nothing but a regular file (EINVAL); emptied only then.
Result<std::FILE *> open_dump(const std::string &path)
{
	const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
	if (fd < 0)
		return dump_error(errno);
	struct stat st;
	std::FILE *f = nullptr;
	int err = 0;
	// Nothing is truncated until fstat has shown a regular file; F_SETFL with 0 then clears
	// O_NONBLOCK, which only the open needed. errno is saved at once, since the close below may
	// change it.
	if (::fstat(fd, &st) != 0)
		err = errno;
	else if (!S_ISREG(st.st_mode))
		err = EINVAL;
	else if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0)
		err = errno;
	else if (!(f = ::fdopen(fd, "w")))
		err = errno;
	// After a successful fdopen the FILE owns fd; before that it must be closed here.
	if (!f) {
		::close(fd);
		return dump_error(err);
	}
	return f;
}

std::string utc_now()
{
	const std::time_t now = std::time(nullptr);
	std::tm tm{};
	gmtime_r(&now, &tm);
	char b[32];
	std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
	return b;
}

} // namespace

BusTrace::BusTrace(vsim::Board &board, std::string default_path, std::string default_vcd)
	: board_(board), default_path_(std::move(default_path)), default_vcd_(std::move(default_vcd))
{
}

BusTrace::~BusTrace()
{
	std::lock_guard lock(mutex_);
	stop_locked(text_);
	stop_locked(vcd_);
}

std::string BusTrace::format(const vsim::BusCycle &c, unsigned long jiffies, std::int64_t wall_ns)
{
	// A begin_ns of 12345678000 makes us 12345678, printed as 12 seconds and .345678.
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

Result<> BusTrace::start(const std::string &path)
{
	// Opened before the old trace is stopped, so a failure here leaves that one running.
	const auto f = open_append(path);
	if (!f)
		return f.error();
	std::lock_guard lock(mutex_);
	stop_locked(text_);
	text_ = {*f, path};
	install_sink_locked();
	return {};
}

Result<> BusTrace::start_vcd(const std::string &path)
{
	const auto f = open_dump(path);
	if (!f)
		return f.error();
	std::lock_guard lock(mutex_);
	// Queued jobs may still use the old writer, so they must be drained before vcd_writer_ is
	// replaced. The header is written before the new sink is installed and so precedes any change.
	stop_locked(vcd_);
	const std::string head = VcdWriter::header(utc_now());
	std::fwrite(head.data(), 1, head.size(), *f);
	std::fflush(*f);
	vcd_writer_ = std::make_unique<VcdWriter>();
	vcd_ = {*f, path};
	install_sink_locked();
	return {};
}

void BusTrace::stop()
{
	std::lock_guard lock(mutex_);
	stop_locked(text_);
}

void BusTrace::stop_vcd()
{
	std::lock_guard lock(mutex_);
	stop_locked(vcd_);
}

// The sink captures the pointers by value, so it must be rebuilt after each change of text_ or
// vcd_.
void BusTrace::install_sink_locked()
{
	std::FILE *text = text_.file, *vcd = vcd_.file;
	VcdWriter *writer = vcd_writer_.get();
	if (!text && !vcd) {
		board_.set_bus_sink({});
		return;
	}
	board_.set_bus_sink([this, text, vcd, writer](const vsim::BusCycle &c) {
		if (text) {
			// The cycle began this many ticks ago on the kernel's clock.
			const std::uint64_t ago = vk::ticks_since_boot() - c.begin_ns / 1'000'000;
			const auto wall = std::chrono::system_clock::now().time_since_epoch();
			// If the cycle began at 5 ms, with 8 ticks since boot and jiffies at 1008, ago is 3
			// and the line says j=1005.
			std::string line = format(c, vk::jiffies_now() - static_cast<unsigned long>(ago),
						  std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
			queue_.post([text, line = std::move(line)] {
				std::fwrite(line.data(), 1, line.size(), text);
				std::fflush(text);
			});
		}
		if (vcd)
			queue_.post([vcd, writer, c] {
				const std::string changes = writer->cycle(c);
				std::fwrite(changes.data(), 1, changes.size(), vcd);
				std::fflush(vcd);
			});
	});
}

void BusTrace::stop_locked(Output &out)
{
	if (!out.file)
		return;
	std::FILE *f = out.file;
	// Cleared first, so that the rebuilt sink keeps only the other output; jobs already queued
	// still hold f, hence the drain before fclose.
	out = {};
	install_sink_locked();
	queue_.drain();
	std::fclose(f);
}

std::string BusTrace::show() const
{
	std::lock_guard lock(mutex_);
	std::string s = text_.file ? "on " + text_.path + "\n" : "off\n";
	if (vcd_.file)
		s += "vcd " + vcd_.path + "\n";
	return s;
}

int BusTrace::store(std::string_view text)
{
	const auto w = vsim::words(text);
	if (w.size() == 1 && w[0] == "off") {
		stop();
		return 0;
	}
	if (w.size() == 2 && w[0] == "vcd" && w[1] == "off") {
		stop_vcd();
		return 0;
	}
	if (w.empty() || (w[0] != "on" && w[0] != "vcd") || w.size() > 2)
		return -EINVAL;
	const bool vcd = w[0] == "vcd";
	// "on off" gets this far too: off is taken as a path and refused for not being absolute.
	const std::string path = w.size() == 2 ? std::string(w[1]) : vcd ? default_vcd_ : default_path_;
	// Relative to what would be anybody's guess: vumosim's directory is not the writer's.
	if (path.empty() || path[0] != '/')
		return -EINVAL;
	const Result<> r = vcd ? start_vcd(path) : start(path);
	return r ? 0 : -r.error().code;
}

} // namespace vboard
