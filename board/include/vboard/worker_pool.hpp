// Threads that serve a blocking request source (the FUSE device): every worker
// blocks in receive() and handles what it received itself. One worker receives
// while no handler blocks, so that the requests of one client follow each other
// on one warm thread. Reading is handed over to another worker (a spare woken,
// or a thread started, up to a bound) when the reading worker's handler is about
// to block: at once for a request that may block on its own (Worker::may_block),
// else when the handler says so through blocking_ahead() (the kernel's block
// hook). A request therefore never waits for a reader while fewer than the bound
// handlers sleep, and no thread watches or polls to see to it. A worker done with
// a request while another receives waits a while as a spare before it leaves, so
// a load that comes and goes reuses its threads instead of starting new ones.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace vboard {

class WorkerPool {
public:
	// One worker's view of the source, with its own buffer.
	class Worker {
	public:
		virtual ~Worker() = default;
		// Blocks for the next request: > 0 received, -EINTR or -EAGAIN to be
		// retried (after a wake()), anything else: the source has ended.
		virtual int receive() = 0;
		// Whether the request received may block its handler outside the
		// places that call blocking_ahead(): then reading is handed over
		// before it is handled.
		virtual bool may_block() const { return true; }
		virtual void handle() = 0;
	};
	struct Limits {
		unsigned first = 2;	// started at once
		unsigned max = 512;	// in all, busy or not
		std::chrono::milliseconds linger{1000}; // a spare leaves when not needed for this long
		unsigned long spare_requests = 1000;	 // one that has handled this many leaves instead
	};

	// on_ended runs once, on a worker's thread, when the source ends before stop().
	WorkerPool(std::function<std::unique_ptr<Worker>()> make, Limits limits, std::function<void()> on_ended);
	// stop()s.
	~WorkerPool();
	WorkerPool(const WorkerPool &) = delete;
	WorkerPool &operator=(const WorkerPool &) = delete;

	// Ends every worker: those receiving are woken by a signal (SIGUSR1, without
	// SA_RESTART, so a blocking read() returns EINTR), spares at once, those
	// handling finish first.
	void stop();

	// Called on a worker's thread by its handler just before it blocks (may
	// run with the kernel's CPU lock held: it takes no lock, it changes an
	// atomic and wakes a futex). Elsewhere it does nothing.
	static void blocking_ahead();

	struct Counts {
		unsigned workers, receiving, spare;
		unsigned long started; // threads started in all
	};
	Counts counts();

private:
	struct Thread {
		pthread_t id{};
		WorkerPool *pool = nullptr;
		std::unique_ptr<Worker> worker; // handed to run() as the thread starts
		bool finished = false;		// guarded by mutex_
		bool reads_next = false;	// its thread's own: handling while no other receives, reading not handed over
	};
	// With mutex_ held; false when no thread could be started.
	bool start_worker();
	static void *thread_main(void *thread);
	void run(Thread &self, std::unique_ptr<Worker> worker);
	void reap(); // with mutex_ held: joins the workers that left
	// With mutex_ held: waits as a spare; true when woken to receive.
	bool wait_as_spare(std::unique_lock<std::mutex> &lock);
	// With mutex_ held: wakes a spare or starts a worker if none receives.
	void hand_over();
	void relay_main();
	static void on_block(void *thread);

	std::function<std::unique_ptr<Worker>()> make_;
	Limits limits_;
	std::function<void()> on_ended_;
	std::mutex mutex_;
	std::atomic<bool> stopping_{false}; // set under mutex_
	bool ended_ = false;	    // guarded by mutex_
	// Workers in receive(), or about to be; changed without mutex_ by a worker
	// between requests, under it when a spare is woken or a thread started.
	std::atomic<unsigned> receiving_{0};
	unsigned live_ = 0;	    // guarded by mutex_: workers not finished
	unsigned spare_ = 0;	    // guarded by mutex_: workers waiting as spares
	unsigned wanted_ = 0;	    // guarded by mutex_: spares woken to receive (counted in receiving_), not yet up
	unsigned long started_ = 0; // guarded by mutex_
	std::condition_variable spare_cv_;
	std::vector<std::unique_ptr<Thread>> threads_; // guarded by mutex_
	// Hand-overs asked for by handlers about to block, a futex word: a hook
	// under the kernel's CPU lock may not take mutex_, so relay_ does it.
	std::atomic<unsigned> handovers_{0};
	std::thread relay_;
};

} // namespace vboard
