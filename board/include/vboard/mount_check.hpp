// What is checked before mounting, so that a start that cannot work fails with
// one clear line and leaves nothing behind.
#pragma once
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include "vboard/result.hpp"

namespace vboard {

// Whether dir can be mounted now; the failure says why in one line (FUSE
// missing, not a directory, already or still mounted, a symbolic link, another
// user's directory in a sticky shared one such as /tmp, not empty unless
// force). Creates dir when it is missing. A dead vumosim mount on dir (its
// server was killed) is cleared, and notice is then given one line saying so,
// before the outcome.
Result<> check_mountable(const std::string &dir, bool force, const std::function<void(const std::string &)> &notice);

// Held from before the check until the mount is made, so that of two vumosim
// started at once on one directory exactly one mounts it and the other sees
// that mount. The lock is a file named after dir in a directory only this user
// can write (/run/vumosim for root, $XDG_RUNTIME_DIR/vumosim or
// /tmp/vumosim-locks-UID otherwise), so no other user can hold it. Waiting for
// it fails after patience, or at once on one of stop_signals (which are
// blocked). Where no lock can be had (no such directory, a file system without
// locks) the start goes on unguarded.
class StartLock {
public:
	static Result<StartLock> take(const std::string &dir, const sigset_t &stop_signals,
				      std::chrono::milliseconds patience = std::chrono::seconds(10));
	~StartLock() { release(); }
	StartLock(StartLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
	StartLock &operator=(StartLock &&) = delete;
	void release();

private:
	explicit StartLock(int fd) : fd_(fd) {}

	int fd_;
};

// Whether "allow_other" may be asked for: as root, or with user_allow_other in
// /etc/fuse.conf.
bool allow_other_permitted();

} // namespace vboard
