/* Kernel-side file access and the file operations of character devices. */
#pragma once
#include "types.h"
#include "fcntl.h"

struct file;

#ifdef VK_KBUILD
/* The real kernel (kbuild/): views of the kernel's own objects with the one
 * member each that the module reads; offsets from the configured kernel. */
#include <vks_layout.h>
struct file_operations {
	unsigned char vks_before_unlocked_ioctl[VKS_FOPS_UNLOCKED_IOCTL];
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
};
struct file {
	unsigned char vks_before_f_op[VKS_FILE_F_OP];
	const struct file_operations *f_op;
};
static_assert(__builtin_offsetof(struct file_operations, unlocked_ioctl) == VKS_FOPS_UNLOCKED_IOCTL &&
		      __builtin_offsetof(struct file, f_op) == VKS_FILE_F_OP,
	      "file views: the kernel's offsets");
#else
struct inode {
	umode_t i_mode;
	void *i_private; /* the device's context, given at registration */
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char *, size_t, loff_t *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	int (*open)(struct inode *, struct file *);
	int (*flush)(struct file *, fl_owner_t id);
	int (*release)(struct inode *, struct file *);
	int (*fsync)(struct file *, loff_t, loff_t, int datasync);
};

struct file {
	const struct file_operations *f_op;
	struct inode *f_inode;
	unsigned int f_flags;
	loff_t f_pos;
	void *private_data;
	/* Kernel bookkeeping. */
	void *vk_state;
};

static inline struct inode *file_inode(const struct file *f) { return f->f_inode; }
#endif

extern "C" {
/* The open file, or an ERR_PTR value. */
struct file *filp_open(const char *filename, int flags, umode_t mode);
int filp_close(struct file *filp, fl_owner_t id);
int vfs_fsync(struct file *file, int datasync);
ssize_t vfs_read(struct file *file, char *buf, size_t count, loff_t *pos);
ssize_t vfs_write(struct file *file, const char *buf, size_t count, loff_t *pos);
}
