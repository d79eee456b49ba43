// --daemon: vumosim goes to the background and the command returns only once the
// board is ready (exit 0, the board's pid on standard output) or has failed
// (exit 1; the board's own reason is on standard error), so that a script needs
// no wait loop.
#pragma once
#include <csignal>
#include <memory>
#include <string>
#include "vboard/result.hpp"

namespace vboard {

class Daemon {
public:
	// Forks; fails only when it cannot. In the parent this waits for the
	// child's word and never returns: it exits 0 once the child is ready, 1
	// when it exits first or is not ready within timeout_s seconds (it is then
	// stopped), and passes a stop signal on. The child returns: it runs in a
	// session of its own, with standard input and output on /dev/null (the
	// kernel log is in --log and kmsg); once it is ready its standard error
	// goes to log_file (appended; /dev/null when empty), so that nothing of the
	// caller's stays open.
	static Result<std::unique_ptr<Daemon>> start(double timeout_s, const sigset_t &stop_signals,
						     std::string log_file);
	~Daemon();
	Daemon(const Daemon &) = delete;
	Daemon &operator=(const Daemon &) = delete;

	// In the child: tells the parent the board is ready. Safe from any thread, once.
	void ready();

private:
	Daemon(int fd, std::string log_file) : fd_(fd), log_file_(std::move(log_file)) {}

	int fd_;
	std::string log_file_;
};

} // namespace vboard
