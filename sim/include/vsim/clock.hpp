// The time source of the models: nanoseconds on the emulated kernel's clock.
#pragma once
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace vsim {

// Monotonic nanoseconds. The board uses the kernel's clock (kernel_clock(),
// spidev.hpp); model tests pass a hand-driven one. A plain function (as the
// kernel's clock is) is called directly: the bus tap reads the clock on every
// SPI message, where a std::function's extra hop shows.
class ClockFn {
public:
	using Plain = std::uint64_t (*)();

	template <class F>
		requires(!std::is_same_v<std::remove_cvref_t<F>, ClockFn> && std::is_invocable_r_v<std::uint64_t, F &>)
	ClockFn(F f) // NOLINT(google-explicit-constructor): any callable is a clock
	{
		if constexpr (std::is_convertible_v<F, Plain>)
			plain_ = f;
		else
			any_ = std::move(f);
	}

	std::uint64_t operator()() const { return plain_ ? plain_() : any_(); }

private:
	Plain plain_ = nullptr;
	std::function<std::uint64_t()> any_;
};

inline constexpr std::uint64_t kNsPerMs = 1'000'000;
inline constexpr std::uint64_t kNsPerSec = 1'000'000'000;

} // namespace vsim
