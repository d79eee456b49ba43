// Internal entry into the kernel log for the other kernel parts (splats, sysfs).
#pragma once
#include <string>

namespace vk::detail {

// Appends one record at the given level (0..7) stamped with the kernel clock.
void log_write(int level, std::string text);

} // namespace vk::detail
