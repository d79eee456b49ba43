// The address limit of the running task and the user-copy functions. Every task
// starts with USER_DS and keeps its own limit (kernel threads share host threads);
// a thread outside the kernel has one of its own.
#include <cstring>

#include "linux/uaccess.h"
#include "task.hpp"

namespace {

// Out of line: reaching this thread-local from a shared library is a call, and
// the copies would otherwise keep their arguments in saved registers around it.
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

extern "C" unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	if (!segment_eq(address_limit(), KERNEL_DS))
		return n;
	std::memcpy(to, from, n);
	return 0;
}

extern "C" unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
	if (!segment_eq(address_limit(), KERNEL_DS))
		return n;
	std::memcpy(to, from, n);
	return 0;
}
