/* The configured kernel's sizes and offsets that the module's C++ side builds
 * on, compiled to assembly only: each VKS() below becomes a line "->NAME value"
 * in layout.s, and the Kbuild turns those lines into vks_layout.h. */
#include <linux/kernel.h>
#include <linux/stddef.h>
#include <linux/sched.h>
#include <linux/fs.h>
#include <linux/uaccess.h>
#include "shim.h"

#define VKS(sym, val) asm volatile("\n->" #sym " %c0" : : "i"(val))
#define VKS_OBJ(sym, type, opaque)                                                  \
	do {                                                                        \
		VKS(sym##_SIZE, sizeof(struct type));                               \
		VKS(sym##_ALIGN, __alignof__(struct type));                         \
		VKS(sym##_OPAQUE, offsetof(struct type, opaque));                   \
		VKS(sym##_OPAQUE_SIZE, sizeof(((struct type *)0)->opaque));         \
		VKS(sym##_OPAQUE_ALIGN, __alignof__(((struct type *)0)->opaque));   \
	} while (0)

void vks_layout(void);
void vks_layout(void)
{
	VKS_OBJ(VKS_MUTEX, vks_mutex, o);
	VKS_OBJ(VKS_WORK, vks_work, o);
	VKS_OBJ(VKS_TIMER, vks_timer, o);
	VKS_OBJ(VKS_KOBJ_ATTRIBUTE, vks_kobj_attribute, real);
	VKS_OBJ(VKS_BIN_ATTRIBUTE, vks_bin_attribute, real);

	/* Fields the module reads from objects the kernel owns. */
	VKS(VKS_TASK_PID, offsetof(struct task_struct, pid));
	VKS(VKS_TASK_COMM, offsetof(struct task_struct, comm));
	VKS(VKS_FILE_F_OP, offsetof(struct file, f_op));
	VKS(VKS_FOPS_UNLOCKED_IOCTL, offsetof(struct file_operations, unlocked_ioctl));

	VKS(VKS_KERNEL_DS, (unsigned long)KERNEL_DS);
	VKS(VKS_USER_DS, (unsigned long)USER_DS);
	VKS(VKS_HZ, HZ);
	VKS(VKS_GFP_KERNEL, GFP_KERNEL);
	VKS(VKS_GFP_ATOMIC, GFP_ATOMIC);
	VKS(VKS_GFP_ZERO, __GFP_ZERO);
}
