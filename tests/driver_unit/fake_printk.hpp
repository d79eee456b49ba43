// The one printk of the host unit tests' fakes: formats as the C library does and
// drops the KERN_<level> prefix ("\001" and a digit), so a log line reads as the
// kernel log shows it.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace vumotest::fakeprintk {

inline int record(std::vector<std::string> &log, const char *fmt, va_list ap)
{
	char buf[1024];
	int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
	const char *text = buf;
	if (text[0] == '\001' && text[1])
		text += 2;
	log.emplace_back(text);
	return n;
}

} // namespace vumotest::fakeprintk
