/* testmod: a small module for the loader tests. It uses every kernel service a
 * driver of this kind uses: a kobject tree with text and binary attributes, a
 * work queue, a timer, pages and a character device driven by ioctl under the
 * kernel address limit. testmod_set_leaks() makes its exit skip chosen steps. */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>
#include <linux/workqueue.h>
#include <linux/timer.h>
#include <linux/gfp.h>
#include <linux/fs.h>
#include <linux/err.h>
#include <linux/uaccess.h>
#include <linux/mutex.h>
#include <linux/delay.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

// Each bit of the mask makes _Teardown skip one release, except LEAK_BUSY_WORK, which adds a slow
// work item. The Leaks test passes these values as plain shifts, so a bit moved here must move
// there too.
enum {
	LEAK_TIMER = 1 << 0,
	LEAK_WORKQUEUE = 1 << 1,
	LEAK_KOBJECT = 1 << 2,
	LEAK_FILE = 1 << 3,
	LEAK_PAGES = 1 << 4,
	LEAK_DEVICE = 1 << 5,
	LEAK_BUSY_WORK = 1 << 6, /* exit while a slow work item runs */
};

static struct kobject *g_pKoTop;
static struct kobject *g_pKoSub;
static struct workqueue_struct *g_pwq;
static struct timer_list g_timer;
static unsigned long g_pPages;
static struct file *g_pDev;
static int g_nValue;
// Init raises this once, so it reads 1 after a load only if the loader handed out new statics and
// did not reuse an earlier copy.
static int g_nLoads; /* 0 in a fresh load */
static int g_nWorkRuns;
static int g_nTimerRuns;
static unsigned int g_flgLeaks;
static DEFINE_MUTEX(g_mtx);

static ssize_t value_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	int v;
	mutex_lock(&g_mtx);
	v = g_nValue;
	mutex_unlock(&g_mtx);
	return sprintf(buf, "%d", v);
}

static ssize_t value_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	int v;
	// kstrtoint takes one trailing newline, so "17\n" stores 17. Text such as "x" returns its
	// error before the lock is taken and leaves the old value in place.
	int r = kstrtoint(buf, 10, &v);
	if (r)
		return r;
	mutex_lock(&g_mtx);
	g_nValue = v;
	mutex_unlock(&g_mtx);
	return count;
}

static ssize_t blob_read(struct file *f, struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off,
			 size_t count)
{
	memcpy(buf, (const char *)g_pPages + off, count);
	return count;
}

static struct kobj_attribute g_valueAtt = __ATTR(value, 0644, value_show, value_store);
// The size 16 is the 15 characters of the text plus its NUL. blob_read does no clamping of its own
// and relies on this size to bound off and count.
static struct bin_attribute g_blobAtt = {{"blob", 0444}, 16, nullptr, blob_read, nullptr, nullptr};

static void _TestWorkProc(struct work_struct *w) { g_nWorkRuns++; }
static DECLARE_WORK(g_work, _TestWorkProc);

// Sleeps far longer than the 1 ms _Teardown waits, so the item is still running when the exit goes
// on.
static void _SlowWorkProc(struct work_struct *w) { msleep(100); }
static DECLARE_WORK(g_slowWork, _SlowWorkProc);

static void _TestTimer(unsigned long data) { g_nTimerRuns++; }

static int _TalkToDevice(void)
{
	int arg = 41;
	long r;
	mm_segment_t old;
	g_pDev = filp_open("/dev/testdev", O_RDWR, 0);
	if (IS_ERR(g_pDev)) {
		// An error pointer must not stay here: _Teardown closes whatever is not null.
		g_pDev = nullptr;
		return -ENODEV;
	}
	old = get_fs();
	// arg lives on the kernel stack, and the device fetches it with copy_from_user, which needs
	// the raised limit to accept that address. The old limit is back before the result is judged.
	set_fs(KERNEL_DS);
	r = g_pDev->f_op->unlocked_ioctl(g_pDev, 1, (unsigned long)&arg);
	set_fs(old);
	return r == 42 ? 0 : -EIO;
}

// Serves both the exit and a failed init. Each handle is tested before its release and cleared
// after it, so it copes with an init that stopped at any step.
static void _Teardown(unsigned int leaks)
{
	if (g_pwq && (leaks & LEAK_BUSY_WORK)) {
		queue_work(g_pwq, &g_slowWork);
		msleep(1); /* the worker picks it up and sleeps in it */
	}
	// The timer has no handle to test; init sets it up before its first step that can fail, so
	// deleting it works even if it was never armed.
	if (!(leaks & LEAK_TIMER))
		del_timer_sync(&g_timer);
	if (g_pwq && !(leaks & LEAK_WORKQUEUE)) {
		destroy_workqueue(g_pwq);
		g_pwq = nullptr;
	}
	if (g_pDev && !(leaks & LEAK_DEVICE)) {
		filp_close(g_pDev, nullptr);
		g_pDev = nullptr;
	}
	if (g_pPages && !(leaks & LEAK_PAGES)) {
		free_pages(g_pPages, 1);
		g_pPages = 0;
	}
	if (g_pKoSub) {
		if (!(leaks & LEAK_FILE)) {
			sysfs_remove_file(g_pKoSub, &g_valueAtt.attr);
			sysfs_remove_bin_file(g_pKoSub, &g_blobAtt);
		}
		// Leaked files keep their kobjects too, because the last put would take the directory with
		// them. The child is put before its parent.
		if (!(leaks & (LEAK_KOBJECT | LEAK_FILE)))
			kobject_put(g_pKoSub);
		g_pKoSub = nullptr;
	}
	if (g_pKoTop) {
		if (!(leaks & (LEAK_KOBJECT | LEAK_FILE)))
			kobject_put(g_pKoTop);
		g_pKoTop = nullptr;
	}
}

static int __init testmod_init(void)
{
	g_nLoads++;
	setup_timer(&g_timer, _TestTimer, 0);
	g_pKoTop = kobject_create_and_add("testmod", nullptr);
	if (!g_pKoTop)
		goto fail;
	g_pKoSub = kobject_create_and_add("sub", g_pKoTop);
	if (!g_pKoSub)
		goto fail;
	g_pPages = __get_free_pages(GFP_KERNEL, 1);
	if (!g_pPages)
		goto fail;
	memset((void *)g_pPages, 0, 2 * PAGE_SIZE);
	memcpy((void *)g_pPages, "binary contents", 16);
	if (sysfs_create_file(g_pKoSub, &g_valueAtt.attr))
		goto fail;
	if (sysfs_create_bin_file(g_pKoSub, &g_blobAtt))
		goto fail;
	g_pwq = create_workqueue("TestWrk");
	if (!g_pwq)
		goto fail;
	// Whatever fails, init returns -ENOMEM, even for the -ENODEV of a missing device; the fault
	// test expects exactly that.
	if (_TalkToDevice())
		goto fail;
	mod_timer(&g_timer, jiffies + 1000);
	if (!queue_work(g_pwq, &g_work))
		goto fail;
	return 0;
fail:
	printk(KERN_ALERT "testmod: init failed\n");
	_Teardown(0);
	return -ENOMEM;
}

static void __exit testmod_exit(void) { _Teardown(g_flgLeaks); }

EXPORT int testmod_loads(void) { return g_nLoads; }
EXPORT int testmod_work_runs(void) { return g_nWorkRuns; }
EXPORT void testmod_set_leaks(unsigned int mask) { g_flgLeaks = mask; }

module_init(testmod_init);
module_exit(testmod_exit);
MODULE_LICENSE("Dual BSD/GPL");
