// The address limit of the running task, which the user copies (inline in the
// header) test. Every task starts with USER_DS and keeps its own limit (kernel
// threads share host threads); a thread outside the kernel has one of its own.
#include "linux/uaccess.h"
#include "task.hpp"

namespace {

// Out of line: reaching this thread-local from a shared library is a call, and
// get_fs/set_fs would otherwise save registers around it.
[[gnu::noinline, gnu::cold]] mm_segment_t &outside_limit()
{
	thread_local mm_segment_t limit = USER_DS;
	return limit;
}

mm_segment_t &address_limit()
{
	vk::detail::Task *t = vk::detail::tl_current;
	return t ? t->addr_limit : outside_limit();
}

} // namespace

extern "C" mm_segment_t get_fs(void) { return address_limit(); }
extern "C" void set_fs(mm_segment_t fs) { address_limit() = fs; }
