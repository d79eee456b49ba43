/* Tasks: current, task state and timed sleeps. */
#pragma once
#include "types.h"

#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 1
#define TASK_UNINTERRUPTIBLE 2
#define TASK_COMM_LEN 16
#define MAX_SCHEDULE_TIMEOUT ((long)(~0UL >> 1))

struct task_struct {
	char comm[TASK_COMM_LEN];
	pid_t pid;
	/* Kernel bookkeeping. */
	void *vk_task;
};

extern "C" {
struct task_struct *get_current(void);
void vk_set_current_state(long state);
/* Sleeps in the state set before; returns 0 after the full time, else the ticks
 * left (an interruptible sleep ends early when a signal is pending). */
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_uninterruptible(long timeout);
int signal_pending(struct task_struct *p);
void __might_sleep(const char *file, int line);
int in_atomic(void);
}

#define current (get_current())
#define set_current_state(s) vk_set_current_state(s)
#define __set_current_state(s) vk_set_current_state(s)
#define might_sleep() __might_sleep(__FILE__, __LINE__)
