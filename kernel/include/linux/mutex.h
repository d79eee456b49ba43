/* Sleeping mutexes. Statically initialised with DEFINE_MUTEX; the name is the lock
 * class the lock-order checker remembers. */
#pragma once
#include "types.h"

#ifdef VK_KBUILD
/* The real kernel (kbuild/): the name, then the kernel's mutex, which the shim
 * sets up at first use (opaque here). Statically defined only. */
#include <vks_layout.h>
struct mutex {
	const char *name;
	alignas(VKS_MUTEX_OPAQUE_ALIGN) unsigned char vks_opaque[VKS_MUTEX_OPAQUE_SIZE];
};
static_assert(sizeof(struct mutex) == VKS_MUTEX_SIZE && __builtin_offsetof(struct mutex, vks_opaque) == VKS_MUTEX_OPAQUE,
	      "struct mutex: the shim's layout");
#define __MUTEX_INITIALIZER(lockname) { #lockname, {} }
#else
struct mutex {
	const char *name;
	/* Kernel bookkeeping; null while unlocked and never contended. */
	void *vk_owner;
	void *vk_state;
};

#define __MUTEX_INITIALIZER(lockname) { #lockname, nullptr, nullptr }
#define mutex_init(m)                                                              \
	do {                                                                       \
		(m)->name = #m;                                                    \
		(m)->vk_owner = nullptr;                                           \
		(m)->vk_state = nullptr;                                           \
	} while (0)
#endif
#define DEFINE_MUTEX(mutexname) struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)

extern "C" {
void mutex_lock(struct mutex *lock);
int mutex_lock_interruptible(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
int mutex_is_locked(struct mutex *lock);
}
