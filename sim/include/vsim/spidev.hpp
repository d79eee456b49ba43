// The spidev character device in front of an SPI slave, as the Linux 4.4 spidev
// driver behaves towards a kernel-side caller of its ioctls.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include "vk/thread_annotations.hpp"
#include <string>
#include "clock.hpp"

namespace vsim {

class Faults;
class SpiSlave;

// The SPI master behind the device node.
inline constexpr std::uint32_t kMasterMaxSpeedHz = 48'000'000;

struct SpidevSettings {
	std::uint8_t mode = 0;
	std::uint8_t bits_per_word = 8;
	std::uint32_t max_speed_hz = 500'000; // until a caller sets it
};

class Spidev {
public:
	// Registers the node at path. The slave is driven with lock held; the faults
	// (settings read-back, failing requests, a missing node) are read under it.
	Spidev(std::string path, SpiSlave &slave, vk::Mutex &lock, Faults &faults);
	~Spidev();
	Spidev(const Spidev &) = delete;
	Spidev &operator=(const Spidev &) = delete;

	const std::string &path() const;
	// The node vanishes and comes back; files opened before keep working.
	void remove_node();
	void restore_node();
	bool node_present() const;
	SpidevSettings settings() const;

	struct Impl;

private:
	std::unique_ptr<Impl> impl_;
};

// The kernel's clock for the models.
ClockFn kernel_clock();

} // namespace vsim
