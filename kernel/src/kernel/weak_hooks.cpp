// Fallbacks for hooks that other kernel parts define. The linker prefers their
// definitions; these keep the library linkable while a part is absent.
#include <string>
#include <string_view>
#include <vector>
#include "sched.hpp"
#include "vk/faults.hpp"

namespace vk::detail {

__attribute__((weak)) void subsystems_boot() {}
__attribute__((weak)) std::vector<std::string> subsystems_shutdown() { return {}; }

} // namespace vk::detail

namespace vk::faults {

__attribute__((weak)) int check(std::string_view) { return 0; }

} // namespace vk::faults
