// What is checked before mounting, so that a start that cannot work fails with
// one clear line and leaves nothing behind.
#pragma once
#include <chrono>
#include <csignal>
#include <string>

namespace vboard {

// Why dir cannot be mounted now (FUSE missing, not a directory, already or still
// mounted, a symbolic link, another user's directory in a sticky shared one such
// as /tmp, not empty unless force), as one line; empty when it can. Creates dir
// when it is missing. A dead vumosim mount on dir (its server was killed) is
// cleared, and cleared then says so in one line.
std::string check_mountable(const std::string &dir, std::string &cleared, bool force = false);

// Held from before the check until the mount is made, so that of two vumosim
// started at once on one directory exactly one mounts it and the other sees
// that mount. The lock is a file named after dir in a directory only this user
// can write (/run/vumosim for root, $XDG_RUNTIME_DIR/vumosim or
// /tmp/vumosim-locks-UID otherwise), so no other user can hold it. Waiting for
// it ends with error set after patience, or at once on one of stop_signals
// (which are blocked).
class StartLock {
public:
	StartLock(const std::string &dir, const sigset_t &stop_signals, std::string &error,
		  std::chrono::milliseconds patience = std::chrono::seconds(10));
	~StartLock() { release(); }
	StartLock(const StartLock &) = delete;
	StartLock &operator=(const StartLock &) = delete;
	void release();

private:
	int fd_ = -1;
};

// Whether "allow_other" may be asked for: as root, or with user_allow_other in
// /etc/fuse.conf.
bool allow_other_permitted();

} // namespace vboard
