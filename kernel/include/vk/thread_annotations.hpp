// Clang thread-safety annotations and the mutex types that carry them, so the
// compiler checks who holds which lock (-Wthread-safety). Other compilers see
// plain std::mutex wrappers.
#pragma once
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VK_TA(x) __attribute__((x))
#else
#define VK_TA(x)
#endif

#define VK_CAPABILITY(name) VK_TA(capability(name))
#define VK_SCOPED_CAPABILITY VK_TA(scoped_lockable)
#define VK_GUARDED_BY(m) VK_TA(guarded_by(m))
#define VK_PT_GUARDED_BY(m) VK_TA(pt_guarded_by(m))
#define VK_REQUIRES(...) VK_TA(requires_capability(__VA_ARGS__))
#define VK_EXCLUDES(...) VK_TA(locks_excluded(__VA_ARGS__))
#define VK_ACQUIRE(...) VK_TA(acquire_capability(__VA_ARGS__))
#define VK_RELEASE(...) VK_TA(release_capability(__VA_ARGS__))
#define VK_RETURN_CAPABILITY(m) VK_TA(lock_returned(m))

namespace vk {

class VK_CAPABILITY("mutex") Mutex {
public:
	void lock() VK_ACQUIRE() { m_.lock(); }
	void unlock() VK_RELEASE() { m_.unlock(); }
	// For condition variables; the analysis does not follow it.
	std::mutex &native() VK_RETURN_CAPABILITY(this) { return m_; }

private:
	std::mutex m_;
};

// Holds the mutex for its scope, as std::lock_guard.
class VK_SCOPED_CAPABILITY MutexLock {
public:
	explicit MutexLock(Mutex &m) VK_ACQUIRE(m) : m_(m) { m_.lock(); }
	~MutexLock() VK_RELEASE() { m_.unlock(); }
	MutexLock(const MutexLock &) = delete;
	MutexLock &operator=(const MutexLock &) = delete;

private:
	Mutex &m_;
};

// Holds the mutex for its scope and lets condition variables wait on it (the wait
// gives it up and takes it back before it returns, so the holder holds it again).
// unlock()/lock() in between give it up for a stretch.
class VK_SCOPED_CAPABILITY UniqueLock {
public:
	explicit UniqueLock(Mutex &m) VK_ACQUIRE(m) : lk_(m.native()) {}
	~UniqueLock() VK_RELEASE() {}
	UniqueLock(const UniqueLock &) = delete;
	UniqueLock &operator=(const UniqueLock &) = delete;

	void lock() VK_ACQUIRE() { lk_.lock(); }
	void unlock() VK_RELEASE() { lk_.unlock(); }
	template <class Pred> void wait(std::condition_variable &cv, Pred pred) { cv.wait(lk_, pred); }
	void wait(std::condition_variable &cv) { cv.wait(lk_); }
	template <class Deadline> std::cv_status wait_until(std::condition_variable &cv, const Deadline &d)
	{
		return cv.wait_until(lk_, d);
	}

private:
	std::unique_lock<std::mutex> lk_;
};

} // namespace vk
