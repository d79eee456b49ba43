// Reports of the kernel's debug checks. Each is also written to the log.
#pragma once
#include <string>
#include <vector>

namespace vk {

struct Splat {
	std::string kind;   // "sleep-in-atomic", "lock-order", "bad-unlock", "lock-held-on-return",
			    // "leak-at-unload", "hung", "misuse", "warn"
	std::string text;   // the full report as logged
};

std::vector<Splat> splats();
// Returns the splats so far and forgets them (tests that expect one take it).
std::vector<Splat> take_splats();
void report_splat(std::string kind, std::string text);

} // namespace vk
