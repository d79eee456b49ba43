// The kernel log buffer that printk writes into.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vk::log {

struct Record {
	int level;		// 0..7; 4 (warning) when the message had no level
	std::uint64_t time_ns;	// kernel clock at the printk
	std::string text;	// without the level marker, as printed (newline kept)
};

std::vector<Record> records();
void clear();
// True when some record's text contains needle.
bool contains(std::string_view needle);
std::size_t count(std::string_view needle);
// "[    1.234567] text" with one newline at the end.
std::string format_dmesg(const Record &r);
std::string dmesg();

// Called for each new record, in the logging task's context (do not block).
using Sink = std::function<void(const Record &)>;
int subscribe(Sink sink);
void unsubscribe(int token);

} // namespace vk::log
