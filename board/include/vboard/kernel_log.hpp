// Keeps the emulated kernel's log for the kmsg file, writes it into a file when
// asked and prints it in dmesg form on standard output. Records arrive in kernel
// context and are handled from a queue, so a slow terminal never stalls the
// kernel; standard output has a bounded queue of its own, so a stalled one
// neither holds up kmsg nor grows memory (its lines are dropped and counted).
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include "vboard/job_queue.hpp"
#include "vboard/line_writer.hpp"
#include "vboard/log_buffer.hpp"
#include "vboard/result.hpp"

namespace vboard {

class KernelLog {
public:
	// Also into file, unless it is empty; fails when it cannot be opened.
	static Result<std::unique_ptr<KernelLog>> open(const std::string &file);
	// Stops listening and writes what is still queued (to standard output
	// within a short grace); says on standard error how many lines standard
	// output lost.
	~KernelLog();
	KernelLog(const KernelLog &) = delete;
	KernelLog &operator=(const KernelLog &) = delete;

	// kmsg and the file have every line so far; standard output too unless
	// it has stalled.
	void flush();
	// Everything written so far, for the kmsg file.
	LogBuffer &buffer() { return buffer_; }

private:
	explicit KernelLog(std::FILE *file);
	void write(const std::string &line);

	LogBuffer buffer_;
	std::FILE *file_ = nullptr;
	int token_ = -1;
	LineWriter stdout_{1};
	JobQueue queue_; // last: its thread ends first
};

} // namespace vboard
