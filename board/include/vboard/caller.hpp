// The user-space process behind a FUSE request, as the emulated kernel's
// `current`: its pid, credentials and command name. An interrupt of the request
// (the caller got a signal) becomes a pending signal of that process, so an
// interruptible sleep in the driver ends as it would on the target.
#pragma once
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
	// the request's interrupt is not hooked up, which costs two of libfuse's
	// locks each way.
	enum class Sleeps { Maybe, Never };
	explicit Caller(fuse_req_t req, Sleeps sleeps = Sleeps::Maybe);
	// Detaches the interrupt hook; call before replying (the reply frees req).
	~Caller();
	Caller(const Caller &) = delete;
	Caller &operator=(const Caller &) = delete;

	const vk::Process &process() const { return process_; }

private:
	fuse_req_t req_; // null when the interrupt is not hooked up
	vk::Process process_;
};

} // namespace vboard
