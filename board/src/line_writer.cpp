#include "vboard/line_writer.hpp"
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace vboard {
namespace {

// Ends a write() that waits for a reader: installed without SA_RESTART.
constexpr int kWakeSignal = SIGUSR2;

void install_wake_handler()
{
	struct sigaction sa {};
	sa.sa_handler = [](int) {};
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0;
	sigaction(kWakeSignal, &sa, nullptr);
}

} // namespace

LineWriter::LineWriter(int fd) : fd_(fd)
{
	install_wake_handler();
	thread_ = std::thread([this] { run(); });
}

LineWriter::~LineWriter() { stop(); }

void LineWriter::post(std::string line)
{
	{
		std::lock_guard lock(mutex_);
		++posted_;
		if (stopping_ || queued_ + line.size() > kMaxQueued) {
			++dropped_;
			++done_;
			return;
		}
		queued_ += line.size();
		lines_.push_back(std::move(line));
	}
	cv_.notify_all();
}

void LineWriter::run()
{
	std::unique_lock lock(mutex_);
	for (;;) {
		cv_.wait(lock, [&] { return stopping_ || !lines_.empty(); });
		if (lines_.empty())
			break;
		std::string line = std::move(lines_.front());
		lines_.pop_front();
		queued_ -= line.size();
		writing_ = true;
		lock.unlock();
		bool whole = true;
		for (std::size_t at = 0; at < line.size();) {
			ssize_t n = ::write(fd_, line.data() + at, line.size() - at);
			if (n > 0) {
				at += static_cast<std::size_t>(n);
			} else if (n < 0 && errno == EINTR) {
				std::lock_guard check(mutex_);
				if (stopping_) {
					whole = false; // the stop gave up waiting for the reader
					break;
				}
			} else {
				whole = false; // closed or failing: nothing more can be written
				break;
			}
		}
		lock.lock();
		writing_ = false;
		++done_;
		if (!whole) {
			++dropped_;
			if (stopping_) {
				dropped_ += lines_.size();
				done_ += lines_.size();
				lines_.clear();
				queued_ = 0;
			}
		}
		cv_.notify_all();
	}
	finished_ = true;
	cv_.notify_all();
}

void LineWriter::flush()
{
	std::unique_lock lock(mutex_);
	const std::uint64_t target = posted_;
	while (done_ < target && !finished_) {
		const std::uint64_t before = done_;
		if (!cv_.wait_for(lock, kGrace, [&] { return done_ >= target || finished_ || done_ != before; }))
			return; // the reader has stalled: the lines stay queued
	}
}

std::uint64_t LineWriter::stop()
{
	std::unique_lock lock(mutex_);
	if (!thread_.joinable())
		return dropped_;
	stopping_ = true;
	cv_.notify_all();
	// What is queued may still go out while the reader keeps up; a reader that
	// stalls for the grace ends it.
	for (;;) {
		const std::uint64_t before = done_;
		if (cv_.wait_for(lock, kGrace, [&] { return finished_ || done_ != before; })) {
			if (finished_)
				break;
			continue;
		}
		// No line went out for the grace: end the write under way.
		while (!finished_) {
			pthread_kill(thread_.native_handle(), kWakeSignal);
			cv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return finished_; });
		}
		break;
	}
	lock.unlock();
	thread_.join();
	lock.lock();
	return dropped_;
}

std::uint64_t LineWriter::dropped()
{
	std::lock_guard lock(mutex_);
	return dropped_;
}

} // namespace vboard
