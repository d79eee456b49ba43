/* Tasks: current, task state and timed sleeps. */
#pragma once
#include "types.h"

#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 1
#define TASK_UNINTERRUPTIBLE 2
#define TASK_COMM_LEN 16
#define MAX_SCHEDULE_TIMEOUT ((long)(~0UL >> 1))

#ifdef VK_KBUILD
/* The real kernel (kbuild/): a view of the kernel's task with the members the
 * module reads; offsets from the configured kernel (pid lies before comm). */
#include <vks_layout.h>
struct task_struct {
	unsigned char vks_before_pid[VKS_TASK_PID];
	pid_t pid;
	unsigned char vks_before_comm[VKS_TASK_COMM - VKS_TASK_PID - sizeof(pid_t)];
	char comm[TASK_COMM_LEN];
};
static_assert(__builtin_offsetof(struct task_struct, pid) == VKS_TASK_PID &&
		      __builtin_offsetof(struct task_struct, comm) == VKS_TASK_COMM,
	      "task view: the kernel's offsets");
#else
struct task_struct {
	char comm[TASK_COMM_LEN];
	pid_t pid;
	/* Kernel bookkeeping. */
	void *vk_task;
};
#endif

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
