// Writes lines to a descriptor (standard output) from its own thread. What waits
// is bounded: when the reader stalls (a pipe nobody reads), further lines are
// dropped and counted instead of kept, and the stop gives up on a write that
// does not finish within a short grace instead of waiting for the reader.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace vboard {

class LineWriter {
public:
	static constexpr std::size_t kMaxQueued = 1 << 20; // bytes waiting to be written
	static constexpr auto kGrace = std::chrono::milliseconds(500);

	explicit LineWriter(int fd);
	// stop()s.
	~LineWriter();
	LineWriter(const LineWriter &) = delete;
	LineWriter &operator=(const LineWriter &) = delete;

	// Never blocks: a line that does not fit is dropped and counted.
	void post(std::string line);
	// Writes what is queued, waiting at most kGrace for a stalled reader (then
	// the rest is dropped); returns the number of lines dropped in all.
	std::uint64_t stop();
	// Returns once what was posted before is written (or dropped), or once no
	// line went out for kGrace.
	void flush();
	std::uint64_t dropped();

private:
	void run();

	int fd_;
	std::mutex mutex_;
	std::condition_variable cv_;
	std::deque<std::string> lines_; // guarded by mutex_
	std::size_t queued_ = 0;	// guarded by mutex_: bytes in lines_
	std::uint64_t dropped_ = 0;	// guarded by mutex_
	std::uint64_t posted_ = 0, done_ = 0; // guarded by mutex_
	bool stopping_ = false;		// guarded by mutex_
	bool writing_ = false;		// guarded by mutex_: the thread is in write()
	bool finished_ = false;		// guarded by mutex_
	std::thread thread_;
};

} // namespace vboard
