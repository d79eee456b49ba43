/* Linux 4.4 timers: function(unsigned long data), one-shot, run in softirq
 * (atomic) context. */
#pragma once
#include "types.h"
#include "jiffies.h"

#ifdef VK_KBUILD
/* The real kernel (kbuild/): the fields the module sets, then the kernel's timer,
 * into which the shim copies them when the timer is armed (opaque here). */
#include <vks_layout.h>
struct timer_list {
	unsigned long expires;
	void (*function)(unsigned long);
	unsigned long data;
	alignas(VKS_TIMER_OPAQUE_ALIGN) unsigned char vks_opaque[VKS_TIMER_OPAQUE_SIZE];
};
static_assert(sizeof(struct timer_list) == VKS_TIMER_SIZE &&
		      __builtin_offsetof(struct timer_list, vks_opaque) == VKS_TIMER_OPAQUE,
	      "struct timer_list: the shim's layout");
#else
struct timer_list {
	unsigned long expires;
	void (*function)(unsigned long);
	unsigned long data;
	u32 flags;
	/* Kernel bookkeeping; zero in a fresh timer. */
	void *vk_state;
};
#endif

extern "C" {
void init_timer_key(struct timer_list *timer, unsigned int flags, const char *name);
void add_timer(struct timer_list *timer);
int mod_timer(struct timer_list *timer, unsigned long expires);
int del_timer(struct timer_list *timer);
int del_timer_sync(struct timer_list *timer);
int timer_pending(const struct timer_list *timer);
}

#define __init_timer(timer, flags) init_timer_key((timer), (flags), #timer)
#define init_timer(timer) __init_timer((timer), 0)
#define setup_timer(timer, fn, d)                                                  \
	do {                                                                       \
		__init_timer((timer), 0);                                          \
		(timer)->function = (fn);                                          \
		(timer)->data = (d);                                               \
	} while (0)
