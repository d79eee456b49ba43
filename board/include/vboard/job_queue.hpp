// A host thread that runs queued jobs in order. The emulated kernel calls its
// hooks (log records, sysfs_notify, files appearing) in kernel context where they
// must not block; they queue a job here instead of writing to FUSE or stdout.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vboard {

class JobQueue {
public:
	JobQueue();
	// Runs what is queued, then stops.
	~JobQueue();
	JobQueue(const JobQueue &) = delete;
	JobQueue &operator=(const JobQueue &) = delete;

	void post(std::function<void()> job);
	// Returns once every job posted before the call has run.
	void drain();

private:
	void run();

	std::mutex mutex_;
	std::condition_variable cv_;
	std::deque<std::function<void()>> jobs_;
	unsigned long posted_ = 0, done_ = 0;
	bool stop_ = false;
	std::thread thread_;
};

} // namespace vboard
