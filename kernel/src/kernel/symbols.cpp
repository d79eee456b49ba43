// Names of code addresses and call traces for the reports.
#include <cstdio>
#include <dlfcn.h>
#include <execinfo.h>
#include "task.hpp"

namespace vk::detail {

std::string symbol_name(const void *addr)
{
	Dl_info info{};
	char buf[64];
	if (addr && dladdr(addr, &info)) {
		if (info.dli_sname && info.dli_saddr == addr)
			return info.dli_sname;
		if (info.dli_fname) { // a file-local function: object and offset, for addr2line
			std::string file = info.dli_fname;
			file = file.substr(file.find_last_of('/') + 1);
			std::snprintf(buf, sizeof buf, "+0x%zx",
				      static_cast<std::size_t>(static_cast<const char *>(addr) -
							       static_cast<const char *>(info.dli_fbase)));
			return file + buf;
		}
	}
	std::snprintf(buf, sizeof buf, "%p", addr);
	return buf;
}

std::string call_trace()
{
	void *frames[32];
	int n = backtrace(frames, 32);
	Dl_info self{};
	dladdr(reinterpret_cast<void *>(&call_trace), &self);
	std::string out = "Call Trace:\n";
	int shown = 0;
	for (int i = 1; i < n && shown < 6; ++i) {
		Dl_info info{};
		if (dladdr(frames[i], &info) && info.dli_fbase == self.dli_fbase)
			continue; // the kernel's own frames
		// Object and offset (for addr2line), and the nearest exported symbol.
		const char *pc = static_cast<const char *>(frames[i]) - 1; // inside the call
		std::string file = info.dli_fname ? info.dli_fname : "?";
		file = file.substr(file.find_last_of('/') + 1);
		char buf[96];
		std::snprintf(buf, sizeof buf, "+0x%zx",
			      static_cast<std::size_t>(pc - static_cast<const char *>(info.dli_fbase)));
		out += "  " + file + buf;
		if (info.dli_sname) {
			std::snprintf(buf, sizeof buf, "+0x%zx",
				      static_cast<std::size_t>(pc - static_cast<const char *>(info.dli_saddr)));
			out += std::string(" (") + info.dli_sname + buf + ")";
		}
		out += "\n";
		++shown;
	}
	return out;
}

} // namespace vk::detail
