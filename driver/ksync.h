/* The driver's two mutexes and its sleeps. */
#pragma once
#include <linux/types.h>
#include <linux/mutex.h>

/* SPI mutex: held from kf_open_locked() to kf_close(). */
extern struct mutex g_mtxSPI;
/* Value mutex: the shared values and the work items' re-arming of the timer.
 * May be taken while g_mtxSPI is held, never the other way round. */
extern struct mutex g_mtxSync;

void ksync_lock(void);
void ksync_unlock(void);
void kfile_lock(void);
void kfile_unlock(void);
long ksync_sleep_jiffies(long ticks);
long ksync_sleep_ms(unsigned int ms);
