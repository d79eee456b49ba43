/* The page allocator. */
#pragma once
#include "types.h"

#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)

/* Linux 4.4's values: the caller may sleep in direct reclaim only with
 * __GFP_DIRECT_RECLAIM (GFP_KERNEL); GFP_ATOMIC may use the reserves. */
#define __GFP_HIGH 0x20u
#define __GFP_IO 0x40u
#define __GFP_FS 0x80u
#define __GFP_ZERO 0x8000u
#define __GFP_ATOMIC 0x80000u
#define __GFP_DIRECT_RECLAIM 0x400000u
#define __GFP_KSWAPD_RECLAIM 0x2000000u
#define GFP_ATOMIC (__GFP_HIGH | __GFP_ATOMIC | __GFP_KSWAPD_RECLAIM)
#define GFP_KERNEL (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM | __GFP_IO | __GFP_FS)
#ifdef VK_KBUILD
#include <vks_layout.h>
static_assert(GFP_KERNEL == VKS_GFP_KERNEL && GFP_ATOMIC == VKS_GFP_ATOMIC && __GFP_ZERO == VKS_GFP_ZERO,
	      "allocation flags: the kernel's values");
#endif

extern "C" {
/* 2^order contiguous pages, or 0. */
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
unsigned long get_zeroed_page(gfp_t gfp_mask);
void free_pages(unsigned long addr, unsigned int order);
}

#define __get_free_page(gfp) __get_free_pages((gfp), 0)
#define free_page(addr) free_pages((addr), 0)
