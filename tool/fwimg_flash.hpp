// Writing an image into a board's firmware/image and following its upload until
// the new firmware reports its version.
#pragma once
#include <chrono>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace fwimg {

struct FlashOptions {
	std::string sysfs = "/sys"; // the directory that stands for /sys
	std::chrono::milliseconds timeout{std::chrono::seconds(120)};
	bool terminal = false; // redraw progress bars in place
};

// 0 when the new firmware reports its version; 1 when the image is refused, a
// write fails, the upload fails or the time limit passes (the reason on err).
int flash(std::span<const std::uint8_t> img, const FlashOptions &opts, std::ostream &out, std::ostream &err);

} // namespace fwimg
