// Stable names and printing for parameterised cases. Left to itself gtest prints a
// case as its raw bytes (pointers, padding), so the test listing and the CTest
// names taken from it would change from run to run.
#pragma once
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace simtest {

// The case's index, then its text with every run of other characters than letters
// and digits as one '_': texts that differ only in punctuation stay apart.
inline std::string case_name(std::size_t index, std::string_view text)
{
	std::string name = std::to_string(index);
	bool gap = true;
	for (const char c : text) {
		if (std::isalnum(static_cast<unsigned char>(c))) {
			if (gap)
				name += '_';
			name += c;
			gap = false;
		} else {
			gap = true;
		}
	}
	return name;
}

} // namespace simtest
