/* What lies behind the module's kernel objects on the real kernel.
 *
 * The module is C++ and sees only our own headers; there a mutex, a work item,
 * a timer or an attribute record is the few fields the module fills in itself
 * followed by opaque bytes. This file says what those bytes are: the real
 * kernel object (and what the shim keeps beside it). layout.c turns sizes and
 * offsets of these structures into vks_layout.h, against which the C++ side
 * checks its own declarations when it is compiled. The leading fields here
 * mirror the module-filled fields of our headers, type for type. */
#ifndef VKS_SHIM_H
#define VKS_SHIM_H

#include <linux/types.h>
#include <linux/mutex.h>
#include <linux/workqueue.h>
#include <linux/timer.h>
#include <linux/sysfs.h>
#include <linux/kobject.h>

/* DEFINE_MUTEX(name): the name; the real mutex is set up at first use
 * (modules run no constructors). The lock class key lives in the object, so
 * every mutex of the module is its own lock class under lockdep. */
struct vks_mutex {
	const char *name;
	struct vks_mutex_o {
		int ready;
		struct mutex real;
		struct lock_class_key key;
	} o;
};

/* DECLARE_WORK(name, func): the function; the real item is set up at first use. */
struct vks_work {
	void (*func)(struct vks_work *work);
	struct vks_work_o {
		int ready;
		struct work_struct real;
	} o;
};

/* A timer: the module sets expires, function and data; the shim copies them
 * into the real timer when it is armed. */
struct vks_timer {
	unsigned long expires;
	void (*function)(unsigned long data);
	unsigned long data;
	struct vks_timer_o {
		struct timer_list real;
		struct lock_class_key key;
	} o;
};

struct vks_attribute {
	const char *name;
	umode_t mode;
};

/* Attribute records: the module's record, followed by the real record that the
 * shim fills in when the file is created. */
struct vks_kobj_attribute {
	struct vks_attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct vks_kobj_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct vks_kobj_attribute *attr, const char *buf, size_t count);
	struct kobj_attribute real;
};

struct vks_bin_attribute {
	struct vks_attribute attr;
	size_t size;
	void *private_;
	ssize_t (*read)(struct file *filp, struct kobject *kobj, struct vks_bin_attribute *attr, char *buf,
			loff_t off, size_t count);
	ssize_t (*write)(struct file *filp, struct kobject *kobj, struct vks_bin_attribute *attr, char *buf,
			 loff_t off, size_t count);
	void *mmap; /* the module maps nothing: never passed on */
	struct bin_attribute real;
};

#endif
