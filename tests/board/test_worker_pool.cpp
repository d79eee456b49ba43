// The worker pool over a pipe: each byte is a request; 'b' blocks its handler
// until the test lets it go, 'k' too but says so only as it blocks (as the
// kernel's block hook does), any other byte is recorded as handled and known
// not to block.
#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include "vboard/worker_pool.hpp"

namespace boardtest {
namespace {

using namespace std::chrono_literals;

struct PipeSource {
	int fds[2] = {-1, -1};
	std::mutex mutex;
	std::condition_variable cv;
	bool release = false;
	unsigned blocked = 0;
	std::string handled;
	std::vector<std::thread::id> handlers; // of each request handled

	PipeSource() { EXPECT_EQ(::pipe(fds), 0); }
	~PipeSource()
	{
		::close(fds[0]);
		::close(fds[1]);
	}
	void send(const std::string &bytes) { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
	void let_go()
	{
		std::lock_guard lock(mutex);
		release = true;
		cv.notify_all();
	}
	// Waits (with a generous bound, only so that a fault fails instead of hanging).
	bool wait_for(auto pred)
	{
		std::unique_lock lock(mutex);
		return cv.wait_for(lock, 20s, pred);
	}

	class Reader : public vboard::WorkerPool::Worker {
	public:
		explicit Reader(PipeSource &s) : s_(s) {}
		int receive() override
		{
			ssize_t n = ::read(s_.fds[0], &c_, 1);
			return n < 0 ? -errno : static_cast<int>(n);
		}
		bool may_block() const override { return c_ == 'b'; }
		void handle() override
		{
			if (c_ == 'k')
				vboard::WorkerPool::blocking_ahead();
			std::unique_lock lock(s_.mutex);
			if (c_ == 'b' || c_ == 'k') {
				++s_.blocked;
				s_.cv.notify_all();
				s_.cv.wait(lock, [&] { return s_.release; });
				--s_.blocked;
			} else {
				s_.handled += c_;
				s_.handlers.push_back(std::this_thread::get_id());
			}
			s_.cv.notify_all();
		}

	private:
		PipeSource &s_;
		char c_ = 0;
	};
	std::function<std::unique_ptr<vboard::WorkerPool::Worker>()> factory()
	{
		return [this] { return std::make_unique<Reader>(*this); };
	}
};

TEST(WorkerPool, RequestIsTakenWhileEveryOtherHandlerSleeps)
{
	PipeSource src;
	vboard::WorkerPool pool(src.factory(), {.first = 1, .max = 64, .linger = 10ms}, {});
	constexpr unsigned kSleepers = 40;
	for (unsigned round = 0; round < 3; ++round) {
		src.send(std::string(kSleepers, 'b'));
		ASSERT_TRUE(src.wait_for([&] { return src.blocked == kSleepers; }));
		src.send("q");
		ASSERT_TRUE(src.wait_for([&] { return src.handled.size() == round + 1; }));
		EXPECT_EQ(src.blocked, kSleepers); // answered while all of them still sleep
		src.let_go();
		ASSERT_TRUE(src.wait_for([&] { return src.blocked == 0; }));
		std::lock_guard lock(src.mutex);
		src.release = false;
	}
	// Those that were started for the sleepers leave again once their linger is
	// over, down to the one receiving.
	auto deadline = std::chrono::steady_clock::now() + 20s;
	while (pool.counts().workers > 3 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(1ms);
	EXPECT_LE(pool.counts().workers, 3u);
}

TEST(WorkerPool, ALoadThatComesBackReusesItsThreads)
{
	PipeSource src;
	vboard::WorkerPool pool(src.factory(), {.first = 1, .max = 64, .linger = 60s}, {});
	constexpr unsigned kSleepers = 40;
	unsigned long started = 0;
	for (unsigned round = 0; round < 3; ++round) {
		src.send(std::string(kSleepers, 'b'));
		ASSERT_TRUE(src.wait_for([&] { return src.blocked == kSleepers; }));
		src.send("q");
		ASSERT_TRUE(src.wait_for([&] { return src.handled.size() == round + 1; }));
		src.let_go();
		ASSERT_TRUE(src.wait_for([&] { return src.blocked == 0; }));
		{
			std::lock_guard lock(src.mutex);
			src.release = false;
		}
		// The handlers done wait as spares while one receives.
		auto deadline = std::chrono::steady_clock::now() + 20s;
		while (pool.counts().spare + pool.counts().receiving < pool.counts().workers &&
		       std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(1ms);
		if (round == 0)
			started = pool.counts().started;
	}
	EXPECT_LE(pool.counts().started, started + 2); // the later rounds woke spares
	EXPECT_GE(pool.counts().spare, kSleepers - 2);
	// The spares do not hold up the stop for their linger: the stop ends while
	// they would still wait for most of a minute.
	bool stopped = false;
	std::thread stopper([&] {
		pool.stop();
		std::lock_guard lock(src.mutex);
		stopped = true;
		src.cv.notify_all();
	});
	EXPECT_TRUE(src.wait_for([&] { return stopped; }));
	stopper.join();
	EXPECT_EQ(pool.counts().workers, 0u);
}

TEST(WorkerPool, OneWorkerServesRequestsThatDoNotBlock)
{
	PipeSource src;
	vboard::WorkerPool pool(src.factory(), {.first = 2}, {});
	constexpr unsigned kRequests = 20;
	// The two started both read the first one. Until the one that handled it
	// has decided between reading again and waiting as a spare, the other may
	// take the next request and either may end up the reader, so the pool is
	// let settle first: one reading, every other one a spare (or gone).
	src.send("x");
	ASSERT_TRUE(src.wait_for([&] { return src.handled.size() == 1; }));
	const auto deadline = std::chrono::steady_clock::now() + 20s;
	for (auto c = pool.counts(); c.receiving != 1 || c.spare + 1 != c.workers; c = pool.counts()) {
		ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pool never settled";
		std::this_thread::sleep_for(1ms);
	}
	for (unsigned i = 1; i < kRequests; ++i) {
		src.send("x");
		ASSERT_TRUE(src.wait_for([&] { return src.handled.size() == i + 1; }));
	}
	// From then on one thread reads and handles, the other waits as a spare.
	std::lock_guard lock(src.mutex);
	for (unsigned i = 2; i < kRequests; ++i)
		EXPECT_EQ(src.handlers[i], src.handlers[1]) << "request " << i;
}

TEST(WorkerPool, AHandlerAboutToBlockHandsReadingOver)
{
	PipeSource src;
	vboard::WorkerPool pool(src.factory(), {.first = 1, .max = 8}, {});
	src.send("kkk");
	ASSERT_TRUE(src.wait_for([&] { return src.blocked == 3; }));
	src.send("q");
	ASSERT_TRUE(src.wait_for([&] { return src.handled == "q"; }));
	EXPECT_EQ(src.blocked, 3u); // answered while they sleep
	src.let_go();
	ASSERT_TRUE(src.wait_for([&] { return src.blocked == 0; }));
	// Outside a worker it does nothing.
	vboard::WorkerPool::blocking_ahead();
}

TEST(WorkerPool, NoMoreWorkersThanTheBound)
{
	PipeSource src;
	vboard::WorkerPool pool(src.factory(), {.first = 1, .max = 3}, {});
	src.send("bbbq");
	ASSERT_TRUE(src.wait_for([&] { return src.blocked == 3; }));
	EXPECT_EQ(pool.counts().workers, 3u);
	EXPECT_EQ(pool.counts().receiving, 0u);
	{
		std::lock_guard lock(src.mutex);
		EXPECT_EQ(src.handled, ""); // waits for a free worker
	}
	src.let_go();
	ASSERT_TRUE(src.wait_for([&] { return src.handled == "q"; }));
}

TEST(WorkerPool, StopEndsWorkersBlockedInReceive)
{
	PipeSource src;
	bool ended = false;
	{
		vboard::WorkerPool pool(src.factory(), {.first = 4}, [&] { ended = true; });
		src.send("x");
		ASSERT_TRUE(src.wait_for([&] { return src.handled == "x"; }));
		pool.stop();
		EXPECT_EQ(pool.counts().workers, 0u);
	}
	EXPECT_FALSE(ended);
}

TEST(WorkerPool, SourceEndingOnItsOwnIsReportedOnce)
{
	PipeSource src;
	std::atomic<int> ended = 0;
	vboard::WorkerPool pool(src.factory(), {.first = 4}, [&] { ++ended; });
	::close(src.fds[1]);
	src.fds[1] = -1;
	auto deadline = std::chrono::steady_clock::now() + 20s;
	while (pool.counts().workers > 0 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(1ms);
	EXPECT_EQ(pool.counts().workers, 0u);
	EXPECT_EQ(ended.load(), 1);
}

} // namespace
} // namespace boardtest
