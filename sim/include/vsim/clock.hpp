// The time source of the models: nanoseconds on the emulated kernel's clock.
#pragma once
#include <cstdint>
#include <functional>

namespace vsim {

// Monotonic nanoseconds. The board uses the kernel's clock (kernel_clock(),
// spidev.hpp); model tests pass a hand-driven one.
using ClockFn = std::function<std::uint64_t()>;

inline constexpr std::uint64_t kNsPerMs = 1'000'000;
inline constexpr std::uint64_t kNsPerSec = 1'000'000'000;

} // namespace vsim
