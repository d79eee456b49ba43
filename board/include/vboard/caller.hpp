// The user-space process behind a FUSE request, as the emulated kernel's
// `current`: its pid, credentials and command name. An interrupt of the request
// (the caller got a signal) becomes a pending signal of that process, so an
// interruptible sleep in the driver ends as it would on the target.
#pragma once
#include <atomic>
#include <string>
#include <sys/types.h>
#include "vboard/fuse.hpp"
#include "vk/kernel.hpp"

namespace vboard {

// The command name of a host process (/proc/<pid>/comm), "?" when it is gone.
std::string command_name(pid_t pid);

// Makes the calling host thread a user thread of the emulated kernel, once per
// thread (FUSE workers come and go; each registers on its first request).
void enter_user_thread();

class Caller {
public:
	// Only a call that may sleep in the kernel (a handler's read or write) can
	// be ended by a signal; for the others (lookups, attributes, opens, polls)
	// the request's interrupt is never hooked up. Even for those that may, it
	// is hooked up only once the call is about to wait in the kernel (most
	// never do): each hook-up and its undoing cost two of libfuse's locks. An
	// interrupt that came before is not lost: libfuse keeps it for the hook-up.
	enum class Sleeps { Maybe, Never };
	explicit Caller(fuse_req_t req, Sleeps sleeps = Sleeps::Maybe);
	// Detaches the interrupt hook; call before replying (the reply frees req).
	~Caller();
	Caller(const Caller &) = delete;
	Caller &operator=(const Caller &) = delete;

	const vk::Process &process() const { return process_; }

	// The calling thread is about to wait in the kernel: its request's
	// interrupt is hooked up (by another thread) unless it is already. For the
	// kernel's block hook, under the CPU lock: atomics and a futex wake only.
	static void about_to_block();

private:
	class Hookups;
	static Hookups &hookups();

	fuse_req_t req_; // null when a signal cannot end the call
	vk::Process process_;
	Caller *outer_ = nullptr; // the thread's caller before this one
	bool requested_ = false; // the hook-up was asked for (this thread only)
	std::atomic<bool> hooked_{false}; // the hook-up is done
	Caller *next_ = nullptr; // among the hook-ups asked for
};

} // namespace vboard
