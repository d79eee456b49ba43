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
	explicit Caller(fuse_req_t req);
	// Detaches the interrupt hook; call before replying (the reply frees req).
	~Caller();
	Caller(const Caller &) = delete;
	Caller &operator=(const Caller &) = delete;

	const vk::Process &process() const { return process_; }

private:
	fuse_req_t req_;
	vk::Process process_;
};

} // namespace vboard
