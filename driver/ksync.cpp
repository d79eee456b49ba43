/* Mutexes and interruptible sleeps. */
#include <linux/sched.h>
#include <linux/jiffies.h>
#include "ksync.h"

DEFINE_MUTEX(g_mtxSPI);
DEFINE_MUTEX(g_mtxSync);

void ksync_lock(void)
{
	mutex_lock(&g_mtxSync);
}

void ksync_unlock(void)
{
	mutex_unlock(&g_mtxSync);
}

void kfile_lock(void)
{
	mutex_lock(&g_mtxSPI);
}

void kfile_unlock(void)
{
	mutex_unlock(&g_mtxSPI);
}

/* Returns 0 after the full time, else the ticks left when a signal woke us. */
long ksync_sleep_jiffies(long ticks)
{
	if (ticks < 1)
		return 0;
	set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(ticks);
}

long ksync_sleep_ms(unsigned int ms)
{
	return ksync_sleep_jiffies((long)msecs_to_jiffies(ms));
}
