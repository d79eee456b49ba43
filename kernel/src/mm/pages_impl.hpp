// The page allocator's bookkeeping, for the unload and shutdown checks.
#pragma once
#include <string>
#include <vector>

#include "sched.hpp"

namespace vk::detail {

// Frees the blocks allocated from code in the range and describes each.
std::vector<std::string> free_pages_in(const AddressRange &module);
// Frees every block still allocated and describes each.
std::vector<std::string> free_all_pages();

} // namespace vk::detail
