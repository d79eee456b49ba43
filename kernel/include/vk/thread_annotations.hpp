// Clang thread-safety annotations and the mutex types that carry them, so the
// compiler checks who holds which lock (-Wthread-safety). Other compilers see
// plain lock types.
#pragma once
#include <atomic>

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

#if defined(__SANITIZE_THREAD__)
#define VK_MUTEX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VK_MUTEX_TSAN 1
#endif
#endif
#ifdef VK_MUTEX_TSAN
#include <sanitizer/tsan_interface.h>
#define VK_MUTEX_TELL(call) call
#else
#define VK_MUTEX_TELL(call) ((void)0)
#endif

namespace vk {

// A host mutex whose free path is one atomic operation each way, inline: a
// pthread mutex costs some 55 instructions a lock and unlock through the C
// library, and the board's lock is taken with every SPI message. A contended
// lock sleeps on the word (a futex, through std::atomic::wait), as the classic
// three-state mutex does. ThreadSanitizer is told it is a mutex, so its race and
// lock-order checks see it as they would a std::mutex.
class VK_CAPABILITY("mutex") Mutex {
public:
	Mutex() { VK_MUTEX_TELL(__tsan_mutex_create(this, 0)); }
	~Mutex() { VK_MUTEX_TELL(__tsan_mutex_destroy(this, 0)); }
	Mutex(const Mutex &) = delete;
	Mutex &operator=(const Mutex &) = delete;

	void lock() VK_ACQUIRE()
	{
		VK_MUTEX_TELL(__tsan_mutex_pre_lock(this, 0));
		int c = unlocked;
		if (!word_.compare_exchange_strong(c, locked, std::memory_order_acquire, std::memory_order_relaxed))
			lock_contended(c);
		VK_MUTEX_TELL(__tsan_mutex_post_lock(this, 0, 0));
	}
	void unlock() VK_RELEASE()
	{
		VK_MUTEX_TELL(__tsan_mutex_pre_unlock(this, 0));
		if (word_.exchange(unlocked, std::memory_order_release) == contended)
			word_.notify_one();
		VK_MUTEX_TELL(__tsan_mutex_post_unlock(this, 0));
	}

private:
	enum : int { unlocked, locked, contended };

	// Marks the lock contended, then sleeps until it is unlocked and takes it
	// (still marked: whether others wait too is not known).
	void lock_contended(int c)
	{
		if (c != contended)
			c = word_.exchange(contended, std::memory_order_acquire);
		while (c != unlocked) {
			word_.wait(contended, std::memory_order_relaxed);
			c = word_.exchange(contended, std::memory_order_acquire);
		}
	}

	std::atomic<int> word_{unlocked};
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

// Holds the mutex for its scope; unlock()/lock() in between give it up for a
// stretch.
class VK_SCOPED_CAPABILITY UniqueLock {
public:
	explicit UniqueLock(Mutex &m) VK_ACQUIRE(m) : m_(m) { m_.lock(); }
	~UniqueLock() VK_RELEASE()
	{
		if (owns_)
			m_.unlock();
	}
	UniqueLock(const UniqueLock &) = delete;
	UniqueLock &operator=(const UniqueLock &) = delete;

	void lock() VK_ACQUIRE()
	{
		m_.lock();
		owns_ = true;
	}
	void unlock() VK_RELEASE()
	{
		owns_ = false;
		m_.unlock();
	}

protected:
	Mutex &m_;

private:
	bool owns_ = true;
};

} // namespace vk

#undef VK_MUTEX_TELL
#undef VK_MUTEX_TSAN
