/*
 * Carries kernel log records to a memory buffer, an optional file and standard output. The
 * subscriber formats each record and posts it to queue_, whose thread calls write(), so the
 * logging thread does no output itself.
 */
#include "vboard/kernel_log.hpp"
#include <cerrno>
#include <cstring>
#include "vboard/safe_file.hpp"
#include "vk/log.hpp"

namespace vboard {

Result<std::unique_ptr<KernelLog>> KernelLog::open(const std::string &file)
{
	std::FILE *f = nullptr;
	if (!file.empty()) {
		const auto opened = open_append(file);
		if (!opened)
			return Error{"cannot open log file " + file + ": " + opened.error().message};
		f = *opened;
	}
	return std::unique_ptr<KernelLog>(new KernelLog(f));
}

KernelLog::KernelLog(std::FILE *file) : file_(file)
{
	token_ = vk::log::subscribe([this](const vk::log::Record &r) {
		queue_.post([this, line = vk::log::format_dmesg(r)] { write(line); });
	});
}

KernelLog::~KernelLog()
{
	// Unsubscribing comes before the drain, and the drain before stdout_ stops and the file
	// closes, because queued jobs still use both.
	if (token_ >= 0)
		vk::log::unsubscribe(token_);
	queue_.drain();
	if (std::uint64_t lost = stdout_.stop())
		std::fprintf(stderr, "vumosim: %llu kernel log line(s) did not reach standard output (it was not read); kmsg and --log have them\n",
			     static_cast<unsigned long long>(lost));
	if (file_)
		std::fclose(file_);
}

void KernelLog::flush()
{
	// The queue goes first, as its jobs are what hand lines to stdout_.
	queue_.drain();
	stdout_.flush();
}

void KernelLog::write(const std::string &line)
{
	buffer_.append(line);
	if (file_) {
		std::fwrite(line.data(), 1, line.size(), file_);
		std::fflush(file_);
	}
	stdout_.post(line);
}

} // namespace vboard
