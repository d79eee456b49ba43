// The protocol trace: every chip-select cycle on the controller's SPI bus as one
// line in a file, with its time and its decoded meaning (format in docs/board.md).
// Switched on by --trace FILE or by writing the "trace" control file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include "vboard/job_queue.hpp"

namespace vsim {
class Board;
struct BusCycle;
} // namespace vsim

namespace vboard {

class BusTrace {
public:
	// default_path (may be empty) is where "on" without a file traces to.
	BusTrace(vsim::Board &board, std::string default_path);
	// Stops tracing and writes what is still queued.
	~BusTrace();
	BusTrace(const BusTrace &) = delete;
	BusTrace &operator=(const BusTrace &) = delete;

	// Appends to path from now on (0), or -errno when it cannot be opened.
	int start(const std::string &path);
	void stop();

	// The "trace" control file: "on FILE\n" or "off\n"; a write is "on", "on
	// FILE" (an absolute path) or "off". 0, or -EINVAL with nothing changed (or
	// the errno of opening the file).
	std::string show() const;
	int store(std::string_view text);

	// One line (with its newline) for cycle, which began at the kernel's tick
	// jiffies and at the host's time wall_ns (since 1970).
	static std::string format(const vsim::BusCycle &cycle, unsigned long jiffies, std::int64_t wall_ns);

private:
	void stop_locked();

	vsim::Board &board_;
	const std::string default_path_;
	mutable std::mutex mutex_;
	std::FILE *file_ = nullptr; // guarded by mutex_; written from queue_ only
	std::string path_;	    // guarded by mutex_
	JobQueue queue_;
};

} // namespace vboard
