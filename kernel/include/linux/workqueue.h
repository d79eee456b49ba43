/* Work queues with create_workqueue semantics: one worker per queue, items run
 * one at a time in process context. */
#pragma once
#include "types.h"

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

#ifdef VK_KBUILD
/* The real kernel (kbuild/): the function, then the kernel's work item, which the
 * shim sets up at first use (opaque here). Statically defined only. */
#include <vks_layout.h>
struct work_struct {
	work_func_t func;
	alignas(VKS_WORK_OPAQUE_ALIGN) unsigned char vks_opaque[VKS_WORK_OPAQUE_SIZE];
};
static_assert(sizeof(struct work_struct) == VKS_WORK_SIZE &&
		      __builtin_offsetof(struct work_struct, vks_opaque) == VKS_WORK_OPAQUE,
	      "struct work_struct: the shim's layout");
#else
struct work_struct {
	unsigned long data; /* bit 0: pending */
	work_func_t func;
	/* Kernel bookkeeping; null in a fresh item. */
	void *vk_state;
};
#endif

struct workqueue_struct;

#define WQ_UNBOUND (1 << 1)
#define WQ_FREEZABLE (1 << 2)
#define WQ_MEM_RECLAIM (1 << 3)
#define WQ_HIGHPRI (1 << 4)

#ifdef VK_KBUILD
#define __WORK_INITIALIZER(n, f) { (f), {} }
extern "C" bool vks_work_pending(struct work_struct *work);
#define work_pending(w) vks_work_pending(w)
#else
#define __WORK_INITIALIZER(n, f) { 0, (f), nullptr }
#define INIT_WORK(w, f)                                                            \
	do {                                                                       \
		(w)->data = 0;                                                     \
		(w)->func = (f);                                                   \
		(w)->vk_state = nullptr;                                           \
	} while (0)
#define work_pending(w) (((w)->data & 1UL) != 0)
#endif
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)

extern "C" {
__attribute__((format(printf, 1, 4))) struct workqueue_struct *
alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...);
void destroy_workqueue(struct workqueue_struct *wq);
void flush_workqueue(struct workqueue_struct *wq);
/* false when the item was already pending. */
bool queue_work(struct workqueue_struct *wq, struct work_struct *work);
bool cancel_work_sync(struct work_struct *work);
bool flush_work(struct work_struct *work);
}

#define create_workqueue(name) alloc_workqueue("%s", WQ_MEM_RECLAIM, 1, (name))
#define create_singlethread_workqueue(name) alloc_workqueue("%s", WQ_UNBOUND | WQ_MEM_RECLAIM, 1, (name))
