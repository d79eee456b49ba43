/* Sleeping mutexes. Statically initialised with DEFINE_MUTEX; the name is the lock
 * class the lock-order checker remembers. */
#pragma once
#include "types.h"

struct mutex {
	const char *name;
	/* Kernel bookkeeping; null while unlocked and never contended. */
	void *vk_owner;
	void *vk_state;
};

#define __MUTEX_INITIALIZER(lockname) { #lockname, nullptr, nullptr }
#define DEFINE_MUTEX(mutexname) struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)
#define mutex_init(m)                                                              \
	do {                                                                       \
		(m)->name = #m;                                                    \
		(m)->vk_owner = nullptr;                                           \
		(m)->vk_state = nullptr;                                           \
	} while (0)

extern "C" {
void mutex_lock(struct mutex *lock);
int mutex_lock_interruptible(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
int mutex_is_locked(struct mutex *lock);
}
