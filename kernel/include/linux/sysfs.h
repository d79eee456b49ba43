/* sysfs: text and binary attributes of kobject directories. */
#pragma once
#include "types.h"
#ifdef VK_KBUILD
#include <vks_layout.h>
#endif

struct kobject;
struct file;
struct vm_area_struct;

struct attribute {
	const char *name;
	umode_t mode;
};

struct bin_attribute {
	struct attribute attr;
	size_t size;
	void *private_; /* "private" in C; a keyword here */
	ssize_t (*read)(struct file *, struct kobject *, struct bin_attribute *, char *, loff_t, size_t);
	ssize_t (*write)(struct file *, struct kobject *, struct bin_attribute *, char *, loff_t, size_t);
	int (*mmap)(struct file *, struct kobject *, struct bin_attribute *attr, struct vm_area_struct *vma);
#ifdef VK_KBUILD
	/* The real kernel (kbuild/): the kernel's record, filled in by the shim, which
	 * passes mmap on never. */
	alignas(VKS_BIN_ATTRIBUTE_OPAQUE_ALIGN) unsigned char vks_opaque[VKS_BIN_ATTRIBUTE_OPAQUE_SIZE];
#endif
};
#ifdef VK_KBUILD
static_assert(sizeof(struct bin_attribute) == VKS_BIN_ATTRIBUTE_SIZE &&
		      __builtin_offsetof(struct bin_attribute, vks_opaque) == VKS_BIN_ATTRIBUTE_OPAQUE,
	      "struct bin_attribute: the shim's layout");
#endif

extern "C" {
int sysfs_create_file(struct kobject *kobj, const struct attribute *attr);
void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr);
int sysfs_create_bin_file(struct kobject *kobj, const struct bin_attribute *attr);
void sysfs_remove_bin_file(struct kobject *kobj, const struct bin_attribute *attr);
/* Wakes pollers of kobj/dir/attr (dir may be null). Safe in atomic context. */
void sysfs_notify(struct kobject *kobj, const char *dir, const char *attr);
}

/* The C library's <sys/stat.h> has the same values; host code may include both. */
#ifndef S_IRUSR
#define S_IRUSR 00400
#define S_IWUSR 00200
#define S_IXUSR 00100
#define S_IRGRP 00040
#define S_IWGRP 00020
#define S_IROTH 00004
#define S_IWOTH 00002
#endif
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
