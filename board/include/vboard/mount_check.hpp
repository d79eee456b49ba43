// What is checked before mounting, so that a start that cannot work fails with
// one clear line and leaves nothing behind.
#pragma once
#include <string>

namespace vboard {

// Why dir cannot be mounted now (FUSE missing, not a directory, already or still
// mounted), as one line; empty when it can. Creates dir when it is missing.
std::string check_mountable(const std::string &dir);

// Whether "allow_other" may be asked for: as root, or with user_allow_other in
// /etc/fuse.conf.
bool allow_other_permitted();

} // namespace vboard
