/* e2emod: a module for the end-to-end tests of vumosim, showing through the
 * mount what the real driver does not: a binary attribute larger than a page,
 * a text attribute that tells what its store received, the task that reads a
 * file, and a read that sleeps until a signal ends it. Its tree is e2e/ at the
 * sysfs root.
 *
 * Built in variants, one define each:
 *   E2EMOD_GATED       init and exit wait (bounded) until e2e/gate is written,
 *                      init before it adds e2e/late, exit after it removed late;
 *   E2EMOD_INIT_FAILS  init builds the tree, takes it down and fails;
 *   E2EMOD_LEAKS       exit leaves the tree behind. */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>
#include <linux/sched.h>
#include <linux/string.h>
#include <linux/errno.h>
#include <linux/delay.h>

#define E2E_BLOB_SIZE 8192
#define E2E_NAP_MS 20000 /* a signal ends it long before */
#define E2E_GATE_POLL_MS 10
#define E2E_GATE_TRIES 3000 /* 30 s: a test that never opens the gate still ends */
/* At exit the board takes no new request, so nobody can open the gate: a short wait. */
#define E2E_EXIT_GATE_TRIES 300

static struct kobject *g_pKo;
static size_t g_nStoreCount; /* count the last store received */
static size_t g_nStoreLen;   /* strlen() of that buffer: where its NUL is */
static int g_bGateOpen;
static int g_bLate;

/* Every byte tells its offset apart from the same byte of other pages. */
static char _BlobByte(loff_t pos) { return (char)((pos ^ (pos >> 8)) & 0xFF); }

static ssize_t blob_read(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t off,
			 size_t count)
{
	size_t i;

	for (i = 0; i < count; i++)
		buf[i] = _BlobByte(off + (loff_t)i);
	return (ssize_t)count;
}

static ssize_t sink_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sprintf(buf, "%zu %zu\n", READ_ONCE(g_nStoreCount), READ_ONCE(g_nStoreLen));
}

/* Takes one line at a time: what follows the first newline is left to the
 * caller's next write. */
static ssize_t sink_store(struct kobject *, struct kobj_attribute *, const char *buf, size_t count)
{
	size_t used = 0;

	WRITE_ONCE(g_nStoreCount, count);
	WRITE_ONCE(g_nStoreLen, strlen(buf));
	while (used < count && buf[used] != '\n')
		used++;
	return (ssize_t)(used < count ? used + 1 : count);
}

static ssize_t whoami_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sprintf(buf, "%s %d\n", current->comm, current->pid);
}

/* Sleeps interruptibly; shows the milliseconds left when a signal woke it. */
static ssize_t nap_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sprintf(buf, "%lu\n", msleep_interruptible(E2E_NAP_MS));
}

static ssize_t gate_store(struct kobject *, struct kobj_attribute *, const char *, size_t count)
{
	WRITE_ONCE(g_bGateOpen, 1);
	return (ssize_t)count;
}

static ssize_t late_show(struct kobject *, struct kobj_attribute *, char *buf) { return sprintf(buf, "late\n"); }

static struct bin_attribute g_blobAtt = {{"blob", 0444}, E2E_BLOB_SIZE, nullptr, blob_read, nullptr, nullptr};
static struct kobj_attribute g_sinkAtt = __ATTR(sink, 0644, sink_show, sink_store);
static struct kobj_attribute g_whoamiAtt = __ATTR(whoami, 0444, whoami_show, nullptr);
static struct kobj_attribute g_napAtt = __ATTR(nap, 0444, nap_show, nullptr);
static struct kobj_attribute g_gateAtt = __ATTR(gate, 0200, nullptr, gate_store);
static struct kobj_attribute g_lateAtt = __ATTR(late, 0444, late_show, nullptr);

static __attribute__((unused)) void _WaitForGate(const char *where, int nTries)
{
	int i;

	for (i = 0; i < nTries && !READ_ONCE(g_bGateOpen); i++)
		msleep(E2E_GATE_POLL_MS);
	if (!READ_ONCE(g_bGateOpen))
		printk(KERN_ALERT "e2emod: %s: the gate was not opened\n", where);
	WRITE_ONCE(g_bGateOpen, 0);
}

static void _Teardown(void)
{
	if (!g_pKo)
		return;
	if (g_bLate)
		sysfs_remove_file(g_pKo, &g_lateAtt.attr);
	g_bLate = 0;
	sysfs_remove_file(g_pKo, &g_gateAtt.attr);
	sysfs_remove_file(g_pKo, &g_napAtt.attr);
	sysfs_remove_file(g_pKo, &g_whoamiAtt.attr);
	sysfs_remove_file(g_pKo, &g_sinkAtt.attr);
	sysfs_remove_bin_file(g_pKo, &g_blobAtt);
	kobject_put(g_pKo);
	g_pKo = nullptr;
}

static int __init e2emod_init(void)
{
	g_pKo = kobject_create_and_add("e2e", nullptr);
	if (!g_pKo)
		return -ENOMEM;
	if (sysfs_create_bin_file(g_pKo, &g_blobAtt) || sysfs_create_file(g_pKo, &g_sinkAtt.attr) ||
	    sysfs_create_file(g_pKo, &g_whoamiAtt.attr) || sysfs_create_file(g_pKo, &g_napAtt.attr) ||
	    sysfs_create_file(g_pKo, &g_gateAtt.attr)) {
		_Teardown();
		return -ENOMEM;
	}
#ifdef E2EMOD_INIT_FAILS
	printk(KERN_ALERT "e2emod: init fails\n");
	_Teardown();
	return -ENODEV;
#endif
#ifdef E2EMOD_GATED
	_WaitForGate(__func__, E2E_GATE_TRIES);
	if (sysfs_create_file(g_pKo, &g_lateAtt.attr)) {
		_Teardown();
		return -ENOMEM;
	}
	g_bLate = 1;
#endif
	printk(KERN_ALERT "e2emod: loaded by \"%s\"-(%d)\n", current->comm, current->pid);
	return 0;
}

static void __exit e2emod_exit(void)
{
#ifdef E2EMOD_GATED
	sysfs_remove_file(g_pKo, &g_lateAtt.attr);
	g_bLate = 0;
	_WaitForGate(__func__, E2E_EXIT_GATE_TRIES);
#endif
#ifndef E2EMOD_LEAKS
	_Teardown();
#endif
	printk(KERN_ALERT "e2emod: unloaded by \"%s\"-(%d)\n", current->comm, current->pid);
}

module_init(e2emod_init);
module_exit(e2emod_exit);
MODULE_LICENSE("GPL");
