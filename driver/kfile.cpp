/* File calls run with the kernel address limit so that kernel buffers pass where
 * the file operations expect user buffers. */
#include <linux/kernel.h>
#include <linux/err.h>
#include <linux/uaccess.h>
#include "kfile.h"
#include "ksync.h"

/* Files opened by kf_open_locked() that still hold the SPI mutex. */
static int g_nLocks;

struct file *kf_open(const char *path, int flags, umode_t mode)
{
	mm_segment_t oldfs = get_fs();
	struct file *pf;

	set_fs(KERNEL_DS);
	pf = filp_open(path, flags, mode);
	set_fs(oldfs);
	if (IS_ERR_OR_NULL(pf))
		return nullptr;
	return pf;
}

struct file *kf_open_locked(const char *path, int flags, umode_t mode)
{
	struct file *pf;

	kfile_lock();
	pf = kf_open(path, flags, mode);
	if (!pf) {
		kfile_unlock();
		return nullptr;
	}
	g_nLocks++;
	return pf;
}

void kf_close(struct file *pf)
{
	if (!pf)
		return;
	filp_close(pf, nullptr);
	if (g_nLocks) {
		g_nLocks--;
		kfile_unlock();
	}
}

ssize_t kf_read(struct file *pf, loff_t pos, void *buf, size_t count)
{
	mm_segment_t oldfs = get_fs();
	ssize_t ret;

	set_fs(KERNEL_DS);
	ret = vfs_read(pf, (char *)buf, count, &pos);
	set_fs(oldfs);
	return ret;
}

ssize_t kf_write(struct file *pf, loff_t pos, const void *buf, size_t count)
{
	mm_segment_t oldfs = get_fs();
	ssize_t ret;

	set_fs(KERNEL_DS);
	ret = vfs_write(pf, (const char *)buf, count, &pos);
	set_fs(oldfs);
	return ret;
}

/* The file's unlocked_ioctl called directly, as the inline _vfs_ioctl does. */
long kf_ioctl(struct file *pf, unsigned int cmd, unsigned long arg)
{
	mm_segment_t oldfs = get_fs();
	long ret;

	set_fs(KERNEL_DS);
	if (!pf->f_op || !pf->f_op->unlocked_ioctl) {
		ret = -ENOTTY;
	} else {
		ret = pf->f_op->unlocked_ioctl(pf, cmd, arg);
		if (ret == -ENOIOCTLCMD)
			ret = -ENOTTY;
	}
	set_fs(oldfs);
	return ret;
}

int kf_sync(struct file *pf)
{
	vfs_fsync(pf, 0);
	return 0;
}
