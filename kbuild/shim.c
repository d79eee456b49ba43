/*
 * The module's kernel calls on the real kernel.
 *
 * The driver is C++ written against our own kernel headers; the real headers
 * are C only and are seen here alone. Each function below stands for one call
 * of that interface that the real kernel has as a macro or an inline, or whose
 * objects (mutex, work item, timer, attribute record) the C++ side keeps as
 * opaque bytes (shim.h). The Kbuild renames the C++ objects' references to X
 * into vks_X for every vks_X defined here; every other call binds to the
 * kernel's export of the same name, which our headers declare alike.
 *
 * No logic of the driver's lives here: only the calls, the copying of fields
 * the module fills in into the real objects, and the first-use set-up of
 * statically defined objects.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/sched.h>
#include <linux/jiffies.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include "shim.h"

/* --------------------------------------------------------- first-use set-up */

/* DEFINE_MUTEX and DECLARE_WORK are static data on the C++ side; the real
 * objects are set up when first used, once, in any context. */
static DEFINE_SPINLOCK(vks_once_lock);

#define VKS_ONCE(o, setup)                                                  \
	do {                                                                \
		unsigned long vks_flags;                                    \
		if (!smp_load_acquire(&(o)->ready)) {                       \
			spin_lock_irqsave(&vks_once_lock, vks_flags);       \
			if (!(o)->ready) {                                  \
				setup;                                      \
				smp_store_release(&(o)->ready, 1);          \
			}                                                   \
			spin_unlock_irqrestore(&vks_once_lock, vks_flags);  \
		}                                                           \
	} while (0)

/* ------------------------------------------------------------------ mutexes */

static struct mutex *vks_mutex(struct vks_mutex *m)
{
	VKS_ONCE(&m->o, __mutex_init(&m->o.real, m->name, &m->o.key));
	return &m->o.real;
}

void vks_mutex_lock(struct vks_mutex *m)
{
	mutex_lock(vks_mutex(m));
}

void vks_mutex_unlock(struct vks_mutex *m)
{
	mutex_unlock(vks_mutex(m));
}

/* ------------------------------------------------------------- work queues */

static void vks_work_fn(struct work_struct *real)
{
	struct vks_work *w = container_of(real, struct vks_work, o.real);

	w->func(w);
}

static struct work_struct *vks_work(struct vks_work *w)
{
	VKS_ONCE(&w->o, INIT_WORK(&w->o.real, vks_work_fn));
	return &w->o.real;
}

/* The kernel copies the name into the queue; formatted here, as the real
 * alloc_workqueue is a macro that cannot take a caller's arguments. */
struct workqueue_struct *vks_alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	char name[32];
	va_list args;

	va_start(args, max_active);
	vsnprintf(name, sizeof(name), fmt, args);
	va_end(args);
	return alloc_workqueue("%s", flags, max_active, name);
}

bool vks_queue_work(struct workqueue_struct *wq, struct vks_work *w)
{
	return queue_work(wq, vks_work(w));
}

bool vks_work_pending(struct vks_work *w)
{
	return work_pending(vks_work(w));
}

/* ------------------------------------------------------------------ timers */

void vks_init_timer_key(struct vks_timer *t, unsigned int flags, const char *name)
{
	init_timer_key(&t->o.real, flags, name, &t->o.key);
}

static struct timer_list *vks_timer(struct vks_timer *t)
{
	t->o.real.function = t->function;
	t->o.real.data = t->data;
	return &t->o.real;
}

void vks_add_timer(struct vks_timer *t)
{
	vks_timer(t)->expires = t->expires;
	add_timer(&t->o.real);
}

int vks_mod_timer(struct vks_timer *t, unsigned long expires)
{
	t->expires = expires;
	return mod_timer(vks_timer(t), expires);
}

int vks_del_timer_sync(struct vks_timer *t)
{
	return del_timer_sync(&t->o.real);
}

/* ------------------------------------------------------------------- sysfs */

static ssize_t vks_show(struct kobject *kobj, struct kobj_attribute *real, char *buf)
{
	struct vks_kobj_attribute *a = container_of(real, struct vks_kobj_attribute, real);

	return a->show(kobj, a, buf);
}

static ssize_t vks_store(struct kobject *kobj, struct kobj_attribute *real, const char *buf, size_t count)
{
	struct vks_kobj_attribute *a = container_of(real, struct vks_kobj_attribute, real);

	return a->store(kobj, a, buf, count);
}

static ssize_t vks_bin_read(struct file *filp, struct kobject *kobj, struct bin_attribute *real, char *buf,
			    loff_t off, size_t count)
{
	struct vks_bin_attribute *a = container_of(real, struct vks_bin_attribute, real);

	return a->read(filp, kobj, a, buf, off, count);
}

static ssize_t vks_bin_write(struct file *filp, struct kobject *kobj, struct bin_attribute *real, char *buf,
			     loff_t off, size_t count)
{
	struct vks_bin_attribute *a = container_of(real, struct vks_bin_attribute, real);

	return a->write(filp, kobj, a, buf, off, count);
}

/* The real record is (re)filled from the module's before every use, also
 * before a removal: a file never created then has a name to be looked up by. */
static struct attribute *vks_kattr(const struct vks_attribute *attr)
{
	struct vks_kobj_attribute *a = container_of((struct vks_attribute *)attr, struct vks_kobj_attribute, attr);

	a->real.attr.name = a->attr.name;
	a->real.attr.mode = a->attr.mode;
	a->real.show = a->show ? vks_show : NULL;
	a->real.store = a->store ? vks_store : NULL;
	return &a->real.attr;
}

static struct bin_attribute *vks_battr(const struct vks_bin_attribute *battr)
{
	struct vks_bin_attribute *a = (struct vks_bin_attribute *)battr;

	a->real.attr.name = a->attr.name;
	a->real.attr.mode = a->attr.mode;
	a->real.size = a->size;
	a->real.private = a->private_;
	a->real.read = a->read ? vks_bin_read : NULL;
	a->real.write = a->write ? vks_bin_write : NULL;
	return &a->real;
}

int vks_sysfs_create_file(struct kobject *kobj, const struct vks_attribute *attr)
{
	return sysfs_create_file(kobj, vks_kattr(attr));
}

void vks_sysfs_remove_file(struct kobject *kobj, const struct vks_attribute *attr)
{
	sysfs_remove_file(kobj, vks_kattr(attr));
}

int vks_sysfs_create_bin_file(struct kobject *kobj, const struct vks_bin_attribute *attr)
{
	return sysfs_create_bin_file(kobj, vks_battr(attr));
}

void vks_sysfs_remove_bin_file(struct kobject *kobj, const struct vks_bin_attribute *attr)
{
	sysfs_remove_bin_file(kobj, vks_battr(attr));
}

/* ------------------------------------------ tasks, address limit, time */

struct task_struct *vks_get_current(void)
{
	return get_current();
}

void vk_set_current_state(long state)
{
	set_current_state(state);
}

/* mm_segment_t is an unsigned long on ARM; ours, a struct of one, is passed
 * the same way. The values are the kernel's (vks_layout.h). */
mm_segment_t vks_get_fs(void)
{
	return get_fs();
}

void vks_set_fs(mm_segment_t fs)
{
	set_fs(fs);
}

unsigned long vk_jiffies(void)
{
	return jiffies;
}

unsigned long vks_msecs_to_jiffies(unsigned int m)
{
	return msecs_to_jiffies(m);
}
