/* The thread's address limit. Nothing in the emulation is user memory, so a copy
 * from or to "user space" succeeds only while the limit is KERNEL_DS, as a kernel
 * buffer passed to a user-buffer API would on the target. */
#pragma once
#include "types.h"

typedef struct {
	unsigned long seg;
} mm_segment_t;

#ifdef VK_KBUILD
/* The real kernel's values (kbuild/): KERNEL_DS is 0 on ARM. */
#include <vks_layout.h>
#define KERNEL_DS (mm_segment_t{VKS_KERNEL_DS})
#define USER_DS (mm_segment_t{VKS_USER_DS})
#else
#define KERNEL_DS (mm_segment_t{~0UL})
#define USER_DS (mm_segment_t{0xBF000000UL})
#endif
#define segment_eq(a, b) ((a).seg == (b).seg)

extern "C" {
mm_segment_t get_fs(void);
void set_fs(mm_segment_t fs);
}

/* Bytes not copied (0 on success). Inline, as on the target: a copy of a few
 * bytes of known size is then a few moves. */
static inline unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	if (!segment_eq(get_fs(), KERNEL_DS))
		return n;
	__builtin_memcpy(to, from, n);
	return 0;
}

static inline unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
	if (!segment_eq(get_fs(), KERNEL_DS))
		return n;
	__builtin_memcpy(to, from, n);
	return 0;
}
