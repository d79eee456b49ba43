#include "vboard/worker_pool.hpp"
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace vboard {
namespace {

constexpr int kWakeSignal = SIGUSR1;
// A request runs the module's code on its worker's stack, a few KiB deep; the
// 8 MiB default would let 512 workers take the whole address space of the
// 32-bit board (1 MiB is the room the kernel's own threads get too).
constexpr std::size_t kStackSize = std::size_t{1} << 20;

void install_wake_handler()
{
	struct sigaction sa {};
	sa.sa_handler = [](int) {};
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0; // no SA_RESTART: the worker's read() returns EINTR
	sigaction(kWakeSignal, &sa, nullptr);
}

// The pool thread this thread is, for blocking_ahead().
constinit thread_local void *tl_thread = nullptr;

} // namespace

WorkerPool::WorkerPool(std::function<std::unique_ptr<Worker>()> make, Limits limits, std::function<void()> on_ended)
	: make_(std::move(make)), limits_(limits), on_ended_(std::move(on_ended))
{
	install_wake_handler();
	relay_ = std::thread([this] { relay_main(); });
	std::lock_guard lock(mutex_);
	for (unsigned i = 0; i < limits_.first && i < limits_.max; ++i)
		start_worker();
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::start_worker()
{
	reap();
	auto t = std::make_unique<Thread>();
	t->pool = this;
	t->worker = make_();
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	pthread_attr_setstacksize(&attr, kStackSize);
	// Counted at once: it is about to receive, and it counts itself out
	// without the mutex as soon as it has.
	++receiving_;
	const int err = pthread_create(&t->id, &attr, &WorkerPool::thread_main, t.get());
	pthread_attr_destroy(&attr);
	if (err != 0) {
		--receiving_;
		return false; // out of threads or memory: the workers there are serve on
	}
	++live_;
	++started_;
	threads_.push_back(std::move(t));
	return true;
}

void *WorkerPool::thread_main(void *arg)
{
	auto &t = *static_cast<Thread *>(arg);
	t.pool->run(t, std::move(t.worker));
	return nullptr;
}

void WorkerPool::reap()
{
	std::erase_if(threads_, [](const std::unique_ptr<Thread> &t) {
		if (!t->finished)
			return false;
		pthread_join(t->id, nullptr); // it has left run(); only its return is left
		return true;
	});
}

void WorkerPool::run(Thread &self, std::unique_ptr<Worker> worker)
{
	tl_thread = &self;
	// A request takes the pool's mutex only when reading is handed over or
	// the worker waits as a spare or leaves; otherwise the counter alone. A
	// decision to wait as a spare or to leave is made and carried out in one
	// hold of it, as a hand-over decides under it whether to wake a spare or
	// start one.
	std::unique_lock lock(mutex_, std::defer_lock);
	for (unsigned long handled = 1;; ++handled) {
		// receiving_ counts this worker here.
		int r = 0;
		while (!stopping_.load(std::memory_order_acquire)) {
			r = worker->receive();
			if (r != -EINTR && r != -EAGAIN)
				break;
		}
		const bool last = receiving_.fetch_sub(1, std::memory_order_acq_rel) == 1;
		if (r <= 0 || stopping_.load(std::memory_order_acquire)) {
			lock.lock();
			if (!stopping_ && !ended_) {
				ended_ = true; // the source ended without us: unmounted or aborted from outside
				spare_cv_.notify_all();
				if (on_ended_) {
					lock.unlock();
					on_ended_();
				}
			}
			break;
		}
		if (last) {
			if (worker->may_block()) {
				lock.lock();
				hand_over();
				lock.unlock();
			} else {
				self.reads_next = true; // until its handler is about to block
			}
		}
		worker->handle();
		self.reads_next = false;
		// Back to reading if nobody else is, else a spare: one reader at a time.
		unsigned none = 0;
		if (receiving_.compare_exchange_strong(none, 1, std::memory_order_acq_rel))
			continue;
		lock.lock();
		// Decided again under the mutex, where a hand-over looks for a spare:
		// the reader may have taken a request since, finding none to wake.
		none = 0;
		if (receiving_.compare_exchange_strong(none, 1, std::memory_order_acq_rel)) {
			lock.unlock();
			continue;
		}
		// An old one leaves all the same: what malloc keeps per thread for
		// reuse (its tcache) is given back only when the thread ends.
		if (handled < limits_.spare_requests && wait_as_spare(lock)) {
			lock.unlock();
			continue;
		}
		break; // still holding the mutex, so it counts as live until it is out
	}
	tl_thread = nullptr;
	if (!lock.owns_lock())
		lock.lock();
	--live_;
	// Those that left before this one are joined now, not at the next start:
	// an exited thread's stack stays mapped until it is joined.
	reap();
	lock.unlock();
	worker.reset(); // its buffer goes with it, before the thread counts as finished
	lock.lock();
	self.finished = true;
}

void WorkerPool::hand_over()
{
	if (receiving_.load(std::memory_order_acquire) != 0 || ended_ || stopping_)
		return;
	if (spare_ > wanted_) {
		++wanted_;
		++receiving_; // counted at once, as a new one
		spare_cv_.notify_one();
	} else if (live_ < limits_.max) {
		start_worker();
	}
}

void WorkerPool::blocking_ahead()
{
	if (tl_thread)
		on_block(tl_thread);
}

void WorkerPool::on_block(void *thread)
{
	auto &t = *static_cast<Thread *>(thread);
	if (!t.reads_next)
		return;
	t.reads_next = false;
	WorkerPool &p = *t.pool;
	if (p.receiving_.load(std::memory_order_acquire) != 0)
		return; // another one has come back to reading
	p.handovers_.fetch_add(1, std::memory_order_release);
	p.handovers_.notify_one();
}

void WorkerPool::relay_main()
{
	for (unsigned seen = 0;;) {
		handovers_.wait(seen, std::memory_order_acquire);
		seen = handovers_.load(std::memory_order_acquire);
		std::lock_guard lock(mutex_);
		if (stopping_)
			return;
		hand_over();
	}
}

bool WorkerPool::wait_as_spare(std::unique_lock<std::mutex> &lock)
{
	++spare_;
	spare_cv_.wait_for(lock, limits_.linger, [this] { return wanted_ > 0 || stopping_ || ended_; });
	--spare_;
	if (wanted_ == 0)
		return false; // not needed for a while
	--wanted_; // whoever woke it counted it as receiving already
	if (stopping_ || ended_) {
		--receiving_;
		return false;
	}
	return true;
}

void WorkerPool::stop()
{
	std::unique_lock lock(mutex_);
	stopping_ = true;
	spare_cv_.notify_all();
	handovers_.fetch_add(1, std::memory_order_release);
	handovers_.notify_one();
	// A signal that arrives just before a worker enters read() is lost, so it
	// is repeated until every worker is out.
	while (live_ > 0) {
		for (auto &t : threads_)
			if (!t->finished)
				pthread_kill(t->id, kWakeSignal);
		lock.unlock();
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		lock.lock();
	}
	auto threads = std::move(threads_);
	threads_.clear();
	lock.unlock();
	for (auto &t : threads)
		pthread_join(t->id, nullptr);
	if (relay_.joinable())
		relay_.join();
}

WorkerPool::Counts WorkerPool::counts()
{
	std::lock_guard lock(mutex_);
	return {live_, receiving_.load(), spare_, started_};
}

} // namespace vboard
