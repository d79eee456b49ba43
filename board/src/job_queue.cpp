/*
 * Runs posted jobs one at a time, in order, on one thread. Two counters under the queue's mutex
 * let drain() wait for just the jobs posted before it.
 */
#include "vboard/job_queue.hpp"

namespace vboard {

JobQueue::JobQueue() : thread_([this] { run(); }) {}

JobQueue::~JobQueue()
{
	{
		std::lock_guard lock(mutex_);
		stop_ = true;
	}
	cv_.notify_all();
	thread_.join();
}

void JobQueue::post(std::function<void()> job)
{
	{
		std::lock_guard lock(mutex_);
		jobs_.push_back(std::move(job));
		++posted_;
	}
	cv_.notify_all();
}

void JobQueue::drain()
{
	std::unique_lock lock(mutex_);
	unsigned long target = posted_;
	cv_.wait(lock, [&] { return done_ >= target; });
}

void JobQueue::run()
{
	std::unique_lock lock(mutex_);
	for (;;) {
		cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
		// Stopping ends the loop only once the queue is empty, so jobs already posted still run.
		if (jobs_.empty())
			return;
		auto job = std::move(jobs_.front());
		jobs_.pop_front();
		lock.unlock();
		job();
		lock.lock();
		++done_;
		cv_.notify_all();
	}
}

} // namespace vboard
