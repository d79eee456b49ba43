// The address limit of the running task and the user-copy functions. Tasks are
// threads, so the limit is per thread; every task starts with USER_DS.
#include <cstring>

#include "linux/uaccess.h"

namespace {
thread_local mm_segment_t address_limit = USER_DS;
}

extern "C" mm_segment_t get_fs(void) { return address_limit; }
extern "C" void set_fs(mm_segment_t fs) { address_limit = fs; }

extern "C" unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	if (!segment_eq(address_limit, KERNEL_DS))
		return n;
	std::memcpy(to, from, n);
	return 0;
}

extern "C" unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
	if (!segment_eq(address_limit, KERNEL_DS))
		return n;
	std::memcpy(to, from, n);
	return 0;
}
