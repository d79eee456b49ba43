// The controller's six raw ADC readings, exactly as set unless noise or drift is asked for.
#pragma once
#include <cstdint>
#include "clock.hpp"
#include "config.hpp"

namespace vsim {

class Adc {
public:
	Adc(const ControllerConfig &config, ClockFn clock);
	AdcRaw raw() const { return raw_; }
	void set_raw(const AdcRaw &raw) { raw_ = raw; }
	// One conversion of all channels: raw plus drift and noise, clamped to 16 bits.
	AdcRaw sample();

private:
	AdcRaw raw_;
	std::uint32_t noise_;
	std::uint32_t drift_;
	std::uint32_t drift_period_s_;
	std::uint64_t rng_;
	ClockFn clock_;
};

} // namespace vsim
