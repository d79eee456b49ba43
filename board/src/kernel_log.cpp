#include "vboard/kernel_log.hpp"
#include <cerrno>
#include <cstring>
#include "vk/log.hpp"

namespace vboard {

KernelLog::KernelLog(const std::string &file, std::string &error)
{
	if (!file.empty()) {
		file_ = std::fopen(file.c_str(), "a");
		if (!file_) {
			error = "cannot open log file " + file + ": " + std::strerror(errno);
			return;
		}
	}
	token_ = vk::log::subscribe([this](const vk::log::Record &r) {
		queue_.post([this, line = vk::log::format_dmesg(r)] { write(line); });
	});
}

KernelLog::~KernelLog()
{
	if (token_ >= 0)
		vk::log::unsubscribe(token_);
	flush();
	if (file_)
		std::fclose(file_);
}

void KernelLog::flush() { queue_.drain(); }

void KernelLog::write(const std::string &line)
{
	std::fwrite(line.data(), 1, line.size(), stdout);
	std::fflush(stdout);
	if (file_) {
		std::fwrite(line.data(), 1, line.size(), file_);
		std::fflush(file_);
	}
	buffer_.append(line);
}

} // namespace vboard
