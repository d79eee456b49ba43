/*
 * Produces the samples for the controller's ADC command: the configured raw values plus an
 * optional sine drift and seeded noise.
 */
#include "vsim/adc.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace vsim {

// The | 1 keeps the generator's state from being 0, which xorshift never leaves; seeds 4 and 5
// therefore give the same noise. A period of at least 1 avoids dividing by zero.
Adc::Adc(const ControllerConfig &config, ClockFn clock)
	: raw_(config.adc_raw), noise_(config.adc_noise), drift_(config.adc_drift),
	  drift_period_s_(std::max<std::uint32_t>(config.adc_drift_period_s, 1)), rng_(config.adc_seed | 1),
	  clock_(std::move(clock))
{
}

AdcRaw Adc::sample()
{
	if (!noise_ && !drift_)
		return raw_;
	double drift = 0;
	if (drift_) {
		const double t = static_cast<double>(clock_()) / static_cast<double>(kNsPerSec);
		// Drift 10 over 60 s gives +10 at 15 s and -10 at 45 s, on all channels alike.
		drift = drift_ * std::sin(2 * std::numbers::pi * t / drift_period_s_);
	}
	AdcRaw out{};
	for (int i = 0; i < kAdcChannels; i++) {
		std::int64_t v = raw_[i] + std::llround(drift);
		if (noise_) {
			// xorshift64: repeatable from the seed.
			rng_ ^= rng_ << 13;
			rng_ ^= rng_ >> 7;
			rng_ ^= rng_ << 17;
			// Noise 3 gives rng_ % 7 - 3, so -3 to 3.
			v += static_cast<std::int64_t>(rng_ % (2ull * noise_ + 1)) - noise_;
		}
		out[i] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
	}
	return out;
}

} // namespace vsim
