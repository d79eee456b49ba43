// Prints the emulated kernel's log in dmesg form on standard output and, when
// asked, into a file, and keeps it for the kmsg file. Records arrive in kernel context and are written from a
// queue, so a slow terminal never stalls the kernel.
#pragma once
#include <cstdio>
#include <string>
#include "vboard/job_queue.hpp"
#include "vboard/log_buffer.hpp"

namespace vboard {

class KernelLog {
public:
	// file may be empty; a file that cannot be opened leaves error set.
	KernelLog(const std::string &file, std::string &error);
	// Stops listening and writes what is still queued.
	~KernelLog();
	KernelLog(const KernelLog &) = delete;
	KernelLog &operator=(const KernelLog &) = delete;

	void flush();
	// Everything written so far, for the kmsg file.
	LogBuffer &buffer() { return buffer_; }

private:
	void write(const std::string &line);

	LogBuffer buffer_;
	std::FILE *file_ = nullptr;
	int token_ = -1;
	JobQueue queue_;
};

} // namespace vboard
