// The words of a control file's text: runs of characters between blanks, tabs and
// line ends.
#pragma once
#include <string_view>
#include <vector>

namespace vsim {

inline std::vector<std::string_view> words(std::string_view s)
{
	std::vector<std::string_view> out;
	std::size_t i = 0;
	const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
	while (i < s.size()) {
		while (i < s.size() && space(s[i]))
			i++;
		const std::size_t start = i;
		while (i < s.size() && !space(s[i]))
			i++;
		if (i > start)
			out.push_back(s.substr(start, i - start));
	}
	return out;
}

} // namespace vsim
