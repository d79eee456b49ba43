#include "vboard/mount.hpp"
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>

namespace vboard {
namespace {

// libfuse reports why a mount failed through its log; while mounting the lines
// are kept for the one-line error, otherwise they go to standard error.
std::mutex log_mutex;
std::string *log_capture = nullptr;

void fuse_log_sink(enum fuse_log_level, const char *fmt, va_list ap)
{
	char buf[1024];
	std::vsnprintf(buf, sizeof buf, fmt, ap);
	std::string line(buf);
	while (!line.empty() && line.back() == '\n')
		line.pop_back();
	std::lock_guard lock(log_mutex);
	if (log_capture) {
		if (!log_capture->empty())
			*log_capture += "; ";
		*log_capture += line;
	} else {
		std::fprintf(stderr, "vumosim: %s\n", line.c_str());
	}
}

class CaptureFuseLog {
public:
	CaptureFuseLog()
	{
		fuse_set_log_func(fuse_log_sink);
		std::lock_guard lock(log_mutex);
		log_capture = &text_;
	}
	~CaptureFuseLog()
	{
		std::lock_guard lock(log_mutex);
		log_capture = nullptr;
	}
	std::string text()
	{
		std::lock_guard lock(log_mutex);
		return text_;
	}

private:
	std::string text_;
};

// Workers started with the mount; more are started while requests sleep in the
// driver, up to a bound well above the number of processes that use a board.
constexpr unsigned kFirstWorkers = 4;
constexpr unsigned kMaxWorkers = 512;
constexpr int kWakeSignal = SIGUSR1;
// How long the reading worker polls the device before it sleeps in poll().
constexpr auto kSpin = std::chrono::microseconds(250);
// A handler that has kept the reader away this long lets a standby worker read.
constexpr auto kHandOver = std::chrono::milliseconds(2);

void install_wake_handler()
{
	struct sigaction sa {};
	sa.sa_handler = [](int) {};
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0; // no SA_RESTART: the worker's read() returns EINTR
	sigaction(kWakeSignal, &sa, nullptr);
}

} // namespace

Mount::Mount(std::string dir, fuse_session *se, Bridge &bridge, bool private_mount)
	: dir_(std::move(dir)), se_(se), bridge_(bridge), private_(private_mount)
{
}

std::unique_ptr<Mount> Mount::create(const std::string &dir, Bridge &bridge, std::function<void()> on_lost,
				     std::string &error)
{
	bool allow_other = allow_other_permitted();
	std::string options = "default_permissions,fsname=vumosim,subtype=vumosim";
	if (allow_other)
		options += ",allow_other";

	CaptureFuseLog capture;
	fuse_args args = FUSE_ARGS_INIT(0, nullptr);
	fuse_opt_add_arg(&args, "vumosim");
	fuse_opt_add_arg(&args, "-o");
	fuse_opt_add_arg(&args, options.c_str());
	fuse_session *se = fuse_session_new(&args, &Bridge::operations(), sizeof(fuse_lowlevel_ops), bridge.userdata());
	fuse_opt_free_args(&args);
	if (!se) {
		error = "cannot start a FUSE session: " + capture.text();
		return nullptr;
	}
	if (fuse_session_mount(se, dir.c_str()) != 0) {
		std::string why = capture.text();
		error = "cannot mount " + dir + (why.empty() ? "" : ": " + why);
		fuse_session_destroy(se);
		return nullptr;
	}

	std::unique_ptr<Mount> m(new Mount(dir, se, bridge, !allow_other));
	m->on_lost_ = std::move(on_lost);
	bridge.attach(se);
	install_wake_handler();
	int fd = fuse_session_fd(se);
	::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
	{
		std::lock_guard lock(m->lead_mutex_); // the first workers run already while the others start
		for (unsigned i = 0; i < kFirstWorkers; ++i)
			m->add_worker(i == 0);
	}
	m->watch_ = std::thread([mp = m.get()] { mp->watch(); });
	return m;
}

Mount::~Mount() { stop(); }

int Mount::receive(fuse_buf &buf)
{
	const int fd = fuse_session_fd(se_);
	auto spin_until = std::chrono::steady_clock::now() + kSpin;
	while (!stopping_.load()) {
		int r = fuse_session_receive_buf(se_, &buf);
		if (r != -EAGAIN && r != -EINTR)
			return r;
		if (r == -EINTR || std::chrono::steady_clock::now() < spin_until)
			continue;
		pollfd p{fd, POLLIN, 0};
		::poll(&p, 1, -1); // a stop's signal ends it with EINTR
	}
	return 0;
}

void Mount::add_worker(bool first)
{
	auto &w = *workers_.emplace_back(std::make_unique<Worker>());
	if (!first)
		++standing_by_; // counted at once, so the watch does not start another for the same wait
	w.thread = std::thread([this, &w, first] { serve(w, first); });
}

void Mount::serve(Worker &self, bool first)
{
	fuse_buf buf{};
	std::unique_lock lock(lead_mutex_);
	while (!stopping_.load()) {
		if (!first) {
			lead_cv_.wait(lock, [&] { return stopping_.load() || (promote_ && !reading_); });
			--standing_by_;
			if (stopping_.load())
				break;
			promote_ = false;
		}
		first = false;
		reading_ = true;
		for (;;) {
			lock.unlock();
			int r = receive(buf);
			lock.lock();
			if (r <= 0) {
				reading_ = false;
				// The connection ended without us: unmounted or aborted from outside.
				if (!stopping_.load() && !lost_.exchange(true) && on_lost_)
					on_lost_();
				lock.unlock();
				std::free(buf.mem);
				self.finished = true;
				return;
			}
			reading_ = false;
			handling_since_ = std::chrono::steady_clock::now();
			lock.unlock();
			fuse_session_process_buf(se_, &buf);
			lock.lock();
			if (reading_) {
				++standing_by_; // a standby worker took over meanwhile; this one stands by
				break;
			}
			reading_ = true;
		}
	}
	lock.unlock();
	std::free(buf.mem);
	self.finished = true;
}

void Mount::watch()
{
	std::unique_lock lock(lead_mutex_);
	while (!stopping_.load()) {
		lead_cv_.wait_for(lock, kHandOver);
		if (stopping_.load())
			break;
		if (!reading_ && !promote_ && std::chrono::steady_clock::now() - handling_since_ >= kHandOver) {
			if (standing_by_ == 0) {
				if (workers_.size() >= kMaxWorkers)
					continue;
				add_worker(false);
			}
			promote_ = true;
			lead_cv_.notify_all();
		}
	}
}

void Mount::stop()
{
	bridge_.detach();
	{
		std::lock_guard lock(lead_mutex_);
		stopping_ = true;
	}
	lead_cv_.notify_all();
	fuse_session_exit(se_);
	// No worker is added once the watch has ended.
	watch_.join();
	// Workers wait in read() on the device. A signal without SA_RESTART ends
	// that read; one that arrives just before a worker enters read() is lost,
	// so it is repeated until every worker is out.
	for (;;) {
		bool all = true;
		for (auto &w : workers_)
			if (!w->finished) {
				all = false;
				pthread_kill(w->thread.native_handle(), kWakeSignal);
			}
		if (all)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	for (auto &w : workers_)
		w->thread.join();
	workers_.clear();
	fuse_session_unmount(se_);
	fuse_session_destroy(se_);
}

} // namespace vboard
