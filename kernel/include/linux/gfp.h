/* The page allocator. */
#pragma once
#include "types.h"

#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)

#define __GFP_ZERO 0x8000u
#define GFP_ATOMIC 0x20u
#define GFP_KERNEL 0xD0u

extern "C" {
/* 2^order contiguous pages, or 0. */
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
unsigned long get_zeroed_page(gfp_t gfp_mask);
void free_pages(unsigned long addr, unsigned int order);
}

#define __get_free_page(gfp) __get_free_pages((gfp), 0)
#define free_page(addr) free_pages((addr), 0)
