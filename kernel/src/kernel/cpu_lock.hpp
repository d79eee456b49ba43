// The lock of the emulated CPU's state (Sched::m). Every sleep of a task takes
// it: a vk::Mutex, whose free path is one atomic operation each way, inline.
#pragma once
#include <condition_variable>
#include <mutex>
#include "vk/thread_annotations.hpp"

namespace vk::detail {

using CpuLock = vk::Mutex;

// A condition variable on the CPU lock: condition_variable_any's way (an inner
// mutex, taken before the CPU lock is given up, so no notification is lost)
// without its shared state, which would cost an allocation with every task a
// thread enters the kernel as. Notified with the CPU lock held, it does nothing
// while nobody waits on it.
class CpuCondition {
public:
	void wait(CpuLock &lk) VK_REQUIRES(lk)
	{
		++waiting_;
		{
			std::unique_lock<std::mutex> inner(m_);
			lk.unlock();
			cv_.wait(inner);
		}
		lk.lock();
		--waiting_;
	}
	// pred needs the lock the caller holds as lk: the analysis cannot match the two.
	template <class Pred> void wait(CpuLock &lk, Pred pred) VK_TA(no_thread_safety_analysis)
	{
		while (!pred())
			wait(lk);
	}
	template <class Deadline> std::cv_status wait_until(CpuLock &lk, const Deadline &d) VK_REQUIRES(lk)
	{
		std::cv_status status;
		++waiting_;
		{
			std::unique_lock<std::mutex> inner(m_);
			lk.unlock();
			status = cv_.wait_until(inner, d);
		}
		lk.lock();
		--waiting_;
		return status;
	}
	void notify_one()
	{
		if (waiting_ == 0)
			return;
		std::lock_guard<std::mutex> g(m_);
		cv_.notify_one();
	}
	void notify_all()
	{
		if (waiting_ == 0)
			return;
		std::lock_guard<std::mutex> g(m_);
		cv_.notify_all();
	}

private:
	int waiting_ = 0; // changed and read with the CPU lock held
	std::mutex m_;
	std::condition_variable cv_;
};

// Holds the CPU lock for its scope, as std::lock_guard.
using CpuGuard = vk::MutexLock;

// A UniqueLock on the CPU lock that condition variables can wait on (the wait
// gives the lock up and takes it back before it returns).
class VK_SCOPED_CAPABILITY CpuUniqueLock : public vk::UniqueLock {
public:
	explicit CpuUniqueLock(CpuLock &m) VK_ACQUIRE(m) : UniqueLock(m) {}
	~CpuUniqueLock() VK_RELEASE() = default;

	// The analysis does not know that this scoped lock holds m_.
	template <class Pred> void wait(CpuCondition &cv, Pred pred) VK_TA(no_thread_safety_analysis)
	{
		cv.wait(m_, pred);
	}
	void wait(CpuCondition &cv) VK_TA(no_thread_safety_analysis) { cv.wait(m_); }
	template <class Deadline>
	std::cv_status wait_until(CpuCondition &cv, const Deadline &d) VK_TA(no_thread_safety_analysis)
	{
		return cv.wait_until(m_, d);
	}
};

} // namespace vk::detail
