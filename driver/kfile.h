/* Kernel-side access to the spidev device file. */
#pragma once
#include <linux/types.h>
#include <linux/fs.h>

#define KF_SPI_DEVICE "/dev/spidev1.0"

struct file *kf_open(const char *path, int flags, umode_t mode);
/* Takes the SPI mutex; returns with it held on success, null (mutex free) on failure. */
struct file *kf_open_locked(const char *path, int flags, umode_t mode);
/* Closes and, for a file of kf_open_locked(), releases the SPI mutex. Null: nothing. */
void kf_close(struct file *pf);
ssize_t kf_read(struct file *pf, loff_t pos, void *buf, size_t count);
ssize_t kf_write(struct file *pf, loff_t pos, const void *buf, size_t count);
long kf_ioctl(struct file *pf, unsigned int cmd, unsigned long arg);
int kf_sync(struct file *pf);
