// What is checked before mounting, so that a start that cannot work fails with
// one clear line and leaves nothing behind.
#pragma once
#include <string>

namespace vboard {

// Why dir cannot be mounted now (FUSE missing, not a directory, already or still
// mounted), as one line; empty when it can. Creates dir when it is missing. A
// dead vumosim mount on dir (its server was killed) is cleared, and cleared then
// says so in one line.
std::string check_mountable(const std::string &dir, std::string &cleared);

// Held from before the check until the mount is made, so that of two vumosim
// started at once on one directory exactly one mounts it and the other sees
// that mount. It locks dir's parent directory (creating it when missing).
class StartLock {
public:
	explicit StartLock(const std::string &dir);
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
