// Kernel-side open files (filp_open), for the unload checks.
#pragma once
#include <string>
#include <vector>

#include "sched.hpp"

namespace vk::detail {

// Files opened from code in the range and not closed: closes each and describes it.
std::vector<std::string> close_files_in(const AddressRange &module);
// Every file still open (kernel shutdown): closes each and describes it.
std::vector<std::string> close_all_files();

} // namespace vk::detail
