/*
 * Puts the board in the background while the command that started it waits to learn the outcome.
 * start forks: the child returns with a Daemon holding the pipe's write end, and the parent stays
 * in wait_for_child until it exits. ready sends 'R' through the pipe, upon which the parent prints
 * the child's pid and exits with 0.
 */
#include "vboard/daemon.hpp"
#include "vboard/safe_file.hpp"
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vboard {
namespace {

[[noreturn]] void fail(const std::string &why)
{
	std::fprintf(stderr, "vumosim: %s\n", why.c_str());
	std::exit(1);
}

Error background_error(int e) { return {std::string("cannot go to the background: ") + std::strerror(e), e}; }

// What the child's end says when it went without being ready.
[[noreturn]] void child_gone(pid_t child)
{
	int status = 0;
	while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	if (WIFSIGNALED(status))
		fail(std::string("the board was killed by ") + strsignal(WTERMSIG(status)) + " before it was ready");
	if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
		fail("the board stopped before it was ready");
	std::exit(1); // it said why on standard error
}

[[noreturn]] void wait_for_child(pid_t child, int fd, double timeout_s, const sigset_t &stop_signals)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
	for (;;) {
		pollfd p{fd, POLLIN, 0};
		if (::poll(&p, 1, 50) > 0) {
			char c = 0;
			// A child that ends without 'R' closes the last write end, so read returns 0 and its
			// exit status decides the message.
			if (::read(fd, &c, 1) == 1 && c == 'R') {
				std::printf("%ld\n", static_cast<long>(child));
				std::exit(0);
			}
			child_gone(child);
		}
		const timespec now{0, 0};
		// The zero timeout only polls for a pending signal. stop_signals must be blocked by the
		// caller, or they would act on the parent instead of being passed on.
		if (int sig = ::sigtimedwait(&stop_signals, nullptr, &now); sig > 0) {
			::kill(child, sig);
			child_gone(child);
		}
		if (std::chrono::steady_clock::now() >= deadline) {
			::kill(child, SIGTERM);
			int status = 0;
			::waitpid(child, &status, 0);
			char secs[32];
			std::snprintf(secs, sizeof secs, "%g", timeout_s);
			fail(std::string("the board was not ready within ") + secs +
			     " s (no poll cycle of the driver was answered in full: see the status control file); "
			     "stopped it");
		}
	}
}

} // namespace

Result<std::unique_ptr<Daemon>> Daemon::start(double timeout_s, const sigset_t &stop_signals, std::string log_file)
{
	int fds[2];
	if (::pipe2(fds, O_CLOEXEC) != 0)
		return background_error(errno);
	// Output still buffered at the fork would be written by both processes.
	std::fflush(nullptr);
	const pid_t child = ::fork();
	if (child < 0) {
		const int e = errno;
		::close(fds[0]);
		::close(fds[1]);
		return background_error(e);
	}
	if (child > 0) {
		::close(fds[1]);
		wait_for_child(child, fds[0], timeout_s, stop_signals);
	}
	::close(fds[0]);
	::setsid();
	const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
	if (null >= 0) {
		::dup2(null, 0);
		::dup2(null, 1);
		::close(null);
	}
	// Standard error stays open until ready, so startup errors still reach the user.
	return std::unique_ptr<Daemon>(new Daemon(fds[1], std::move(log_file)));
}

Daemon::~Daemon()
{
	if (fd_ >= 0)
		::close(fd_);
}

void Daemon::ready()
{
	if (fd_ < 0)
		return;
	std::fflush(stderr);
	std::FILE *log = nullptr;
	if (!log_file_.empty())
		if (auto opened = open_append(log_file_))
			log = *opened;
	// Without a usable log, standard error goes to /dev/null. It is redirected before 'R' is sent,
	// so the parent exits only once the child has let go of the terminal.
	const int to = log ? ::fileno(log) : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (to >= 0)
		::dup2(to, 2);
	if (log)
		std::fclose(log);
	else if (to >= 0)
		::close(to);
	(void)!::write(fd_, "R", 1);
	::close(fd_);
	fd_ = -1;
}

} // namespace vboard
