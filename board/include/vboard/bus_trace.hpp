// The protocol trace: every chip-select cycle on the controller's SPI bus as one
// line in a file, with its time and its decoded meaning (format in docs/board.md),
// and the same cycles as waveforms in a Value Change Dump (vcd_writer.hpp).
// Switched on by --trace FILE and --trace-vcd FILE or by writing the "trace"
// control file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include "vboard/job_queue.hpp"
#include "vboard/result.hpp"
#include "vboard/vcd_writer.hpp"

namespace vsim {
class Board;
struct BusCycle;
} // namespace vsim

namespace vboard {

class BusTrace {
public:
	// default_path (may be empty) is where "on" without a file traces to,
	// default_vcd where "vcd" without a file dumps to.
	BusTrace(vsim::Board &board, std::string default_path, std::string default_vcd = {});
	// Stops tracing and writes what is still queued.
	~BusTrace();
	BusTrace(const BusTrace &) = delete;
	BusTrace &operator=(const BusTrace &) = delete;

	// Appends to path from now on; fails when it cannot be opened (a link, a
	// file that is not a regular one: see safe_file.hpp).
	Result<> start(const std::string &path);
	void stop();
	// Dumps into path, which is created or emptied: a dump has one header.
	// Fails with code ELOOP for a symbolic link, EINVAL for what is not a
	// regular file, or the errno; opening never blocks and follows no link at
	// the end.
	Result<> start_vcd(const std::string &path);
	void stop_vcd();

	// The "trace" control file: "on FILE\n" or "off\n", then "vcd FILE\n"
	// while dumping; a write is "on", "on FILE" (an absolute path), "off",
	// "vcd", "vcd FILE" (absolute) or "vcd off". 0, or -EINVAL with nothing
	// changed (or the errno of opening the file).
	std::string show() const;
	int store(std::string_view text);

	// One line (with its newline) for cycle, which began at the kernel's tick
	// jiffies and at the host's time wall_ns (since 1970).
	static std::string format(const vsim::BusCycle &cycle, unsigned long jiffies, std::int64_t wall_ns);

private:
	struct Output {
		std::FILE *file = nullptr; // written from queue_ only
		std::string path;
	};
	void stop_locked(Output &out);
	// Hands the board a sink for the outputs that are on (none: no sink).
	void install_sink_locked();

	vsim::Board &board_;
	const std::string default_path_, default_vcd_;
	mutable std::mutex mutex_;
	Output text_, vcd_;			// guarded by mutex_
	std::unique_ptr<VcdWriter> vcd_writer_; // used from queue_ only while vcd_ is on
	JobQueue queue_;
};

} // namespace vboard
