#include "vboard/worker_pool.hpp"
#include <cerrno>
#include <csignal>
#include <pthread.h>

namespace vboard {
namespace {

constexpr int kWakeSignal = SIGUSR1;

void install_wake_handler()
{
	struct sigaction sa {};
	sa.sa_handler = [](int) {};
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0; // no SA_RESTART: the worker's read() returns EINTR
	sigaction(kWakeSignal, &sa, nullptr);
}

} // namespace

WorkerPool::WorkerPool(std::function<std::unique_ptr<Worker>()> make, Limits limits, std::function<void()> on_ended)
	: make_(std::move(make)), limits_(limits), on_ended_(std::move(on_ended))
{
	install_wake_handler();
	std::lock_guard lock(mutex_);
	for (unsigned i = 0; i < limits_.first && i < limits_.max; ++i)
		start_worker();
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start_worker()
{
	reap();
	auto &t = *threads_.emplace_back(std::make_unique<Thread>());
	++live_;
	++receiving_; // counted at once: it is about to receive
	t.thread = std::thread([this, &t, w = make_()]() mutable { run(t, std::move(w)); });
}

void WorkerPool::reap()
{
	std::erase_if(threads_, [](const std::unique_ptr<Thread> &t) {
		if (!t->finished)
			return false;
		t->thread.join(); // it has left run(); only its return is left
		return true;
	});
}

void WorkerPool::run(Thread &self, std::unique_ptr<Worker> worker)
{
	std::unique_lock lock(mutex_);
	for (;;) {
		// receiving_ counts this worker here.
		int r = 0;
		while (!stopping_) {
			lock.unlock();
			r = worker->receive();
			lock.lock();
			if (r != -EINTR && r != -EAGAIN)
				break;
		}
		--receiving_;
		if (stopping_ || r <= 0) {
			if (!stopping_ && !ended_) {
				ended_ = true; // the source ended without us: unmounted or aborted from outside
				if (on_ended_) {
					lock.unlock();
					on_ended_();
					lock.lock();
				}
			}
			break;
		}
		if (receiving_ == 0 && live_ < limits_.max && !ended_)
			start_worker();
		lock.unlock();
		worker->handle();
		lock.lock();
		if (receiving_ >= limits_.max_idle)
			break; // enough are receiving without this one
		++receiving_;
	}
	--live_;
	lock.unlock();
	worker.reset(); // its buffer goes with it, before the thread counts as finished
	lock.lock();
	self.finished = true;
}

void WorkerPool::stop()
{
	std::unique_lock lock(mutex_);
	stopping_ = true;
	// A signal that arrives just before a worker enters read() is lost, so it
	// is repeated until every worker is out.
	while (live_ > 0) {
		for (auto &t : threads_)
			if (!t->finished)
				pthread_kill(t->thread.native_handle(), kWakeSignal);
		lock.unlock();
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		lock.lock();
	}
	auto threads = std::move(threads_);
	threads_.clear();
	lock.unlock();
	for (auto &t : threads)
		t->thread.join();
}

WorkerPool::Counts WorkerPool::counts()
{
	std::lock_guard lock(mutex_);
	return {live_, receiving_};
}

} // namespace vboard
