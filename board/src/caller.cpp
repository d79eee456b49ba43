#include "vboard/caller.hpp"
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unistd.h>

namespace vboard {

namespace {

// Open /proc/<pid>/comm files by pid: a pread of an open one costs a seventh of
// open+read+close, and every request needs the name. A file of a process that
// has gone fails to read (also when its pid is reused) and is opened anew.
class CommFiles {
public:
	~CommFiles() { clear(); }

	std::string name(pid_t pid)
	{
		std::lock_guard lock(mutex_);
		for (int attempt = 0; attempt < 2; ++attempt) {
			auto it = fds_.find(pid);
			if (it == fds_.end()) {
				if (fds_.size() >= kMax)
					clear();
				std::string path = "/proc/" + std::to_string(pid) + "/comm";
				int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
				if (fd < 0)
					return "?";
				it = fds_.emplace(pid, fd).first;
			}
			char buf[64];
			ssize_t n = ::pread(it->second, buf, sizeof buf, 0);
			if (n > 0) {
				std::string comm(buf, static_cast<std::size_t>(n));
				while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0'))
					comm.pop_back();
				return comm;
			}
			::close(it->second);
			fds_.erase(it);
		}
		return "?";
	}

private:
	static constexpr std::size_t kMax = 256;
	void clear()
	{
		for (auto &[pid, fd] : fds_)
			::close(fd);
		fds_.clear();
	}

	std::mutex mutex_;
	std::unordered_map<pid_t, int> fds_;
};

} // namespace

std::string command_name(pid_t pid)
{
	static CommFiles files;
	if (pid <= 0)
		return "?";
	return files.name(pid);
}

void enter_user_thread()
{
	// A plain flag checked on every request; the registration itself (ended at
	// the thread's exit) is reached once per thread.
	constinit thread_local bool entered = false;
	if (entered)
		return;
	thread_local vk::UserThread user;
	entered = true;
}

namespace {

vk::Process process_of(fuse_req_t req)
{
	const fuse_ctx *ctx = fuse_req_ctx(req);
	// The name is read from /proc only if the kernel asks for it.
	return vk::Process(&command_name, ctx->pid, vk::Cred{ctx->uid, ctx->gid});
}

void on_interrupt(fuse_req_t, void *data)
{
	static_cast<const vk::Process *>(data)->raise_signal();
}

// The calling thread's request that a signal may end, while it is in the kernel.
constinit thread_local Caller *tl_current = nullptr;

} // namespace

// Hooks up the interrupts of the requests that are about to wait in the kernel.
// The thread itself cannot: it is asked under the kernel's CPU lock, and libfuse
// calls the interrupt function at once if the interrupt came first, which takes
// that lock again (and libfuse's locks must not be taken under it).
class Caller::Hookups {
public:
	Hookups() : thread_([this] { run(); }) {}
	~Hookups()
	{
		stop_.store(true, std::memory_order_release);
		wake();
		thread_.join();
	}
	Hookups(const Hookups &) = delete;
	Hookups &operator=(const Hookups &) = delete;

	// Atomics and a futex wake only: called with the CPU lock held.
	void push(Caller *c)
	{
		Caller *head = head_.load(std::memory_order_relaxed);
		do
			c->next_ = head;
		while (!head_.compare_exchange_weak(head, c, std::memory_order_release, std::memory_order_relaxed));
		wake();
	}

	// Returns once c's interrupt is hooked up. The wait is on a counter of ours,
	// not on c, so that waking its owner never touches c after the owner has gone.
	void wait_hooked(const Caller &c)
	{
		for (unsigned seen = passes_.load(std::memory_order_acquire);
		     !c.hooked_.load(std::memory_order_acquire);
		     seen = passes_.load(std::memory_order_acquire))
			passes_.wait(seen, std::memory_order_acquire);
	}

private:
	void wake()
	{
		pushed_.fetch_add(1, std::memory_order_release);
		pushed_.notify_one();
	}

	void run()
	{
		for (unsigned seen = 0;;) {
			pushed_.wait(seen, std::memory_order_acquire);
			seen = pushed_.load(std::memory_order_acquire);
			for (Caller *c = head_.exchange(nullptr, std::memory_order_acquire); c;) {
				Caller *next = c->next_; // c may be gone once hooked
				fuse_req_interrupt_func(c->req_, on_interrupt, &c->process_);
				// The store is the last touch of c: its owner may return at once.
				c->hooked_.store(true, std::memory_order_release);
				c = next;
			}
			passes_.fetch_add(1, std::memory_order_release);
			passes_.notify_all();
			if (stop_.load(std::memory_order_acquire))
				return;
		}
	}

	std::atomic<Caller *> head_{nullptr};
	std::atomic<unsigned> pushed_{0};
	std::atomic<unsigned> passes_{0}; // of run's loop: callers wait on it
	std::atomic<bool> stop_{false};
	std::thread thread_;
};

Caller::Hookups &Caller::hookups()
{
	static Hookups h;
	return h;
}

Caller::Caller(fuse_req_t req, Sleeps sleeps)
	: req_(sleeps == Sleeps::Maybe ? req : nullptr), process_(process_of(req))
{
	enter_user_thread();
	if (req_) {
		hookups(); // started here, never under the CPU lock
		outer_ = tl_current;
		tl_current = this;
	}
}

Caller::~Caller()
{
	if (!req_)
		return;
	tl_current = outer_;
	if (!requested_)
		return; // never waited: the interrupt was never hooked up
	hookups().wait_hooked(*this);
	// Taking the request's lock here waits out an interrupt callback in progress.
	fuse_req_interrupt_func(req_, nullptr, nullptr);
}

void Caller::about_to_block()
{
	Caller *c = tl_current;
	if (!c || c->requested_)
		return;
	c->requested_ = true;
	hookups().push(c);
}

} // namespace vboard
