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

/* A mode sysfs takes, checked when the record is compiled: permission bits only,
 * and no write for others. */
#define VERIFY_OCTAL_PERMISSIONS(perms) \
	((perms) + 0 * sizeof(char[((perms) & ~0777) || ((perms) & S_IWOTH) ? -1 : 1]))

/* Attribute records named by a token: the file's name is the token's text. The
 * _RO, _WO and _RW forms take the handlers named after it (NAME_show,
 * NAME_store; NAME_read, NAME_write) and give the mode that matches them, 0444,
 * 0200 or 0644, so a record cannot claim a handler it lacks. */
#define __ATTR(_name, _mode, _show, _store) \
	{ .attr = {.name = #_name, .mode = VERIFY_OCTAL_PERMISSIONS(_mode)}, .show = (_show), .store = (_store) }
#define __ATTR_RO(_name) __ATTR(_name, S_IRUGO, _name##_show, nullptr)
#define __ATTR_WO(_name) __ATTR(_name, S_IWUSR, nullptr, _name##_store)
#define __ATTR_RW(_name) __ATTR(_name, S_IWUSR | S_IRUGO, _name##_show, _name##_store)

#define __BIN_ATTR(_name, _mode, _read, _write, _size)                                                  \
	{ .attr = {.name = #_name, .mode = VERIFY_OCTAL_PERMISSIONS(_mode)}, .size = (_size), .private_ = nullptr, \
	  .read = (_read), .write = (_write), .mmap = nullptr }
#define __BIN_ATTR_RO(_name, _size) __BIN_ATTR(_name, S_IRUGO, _name##_read, nullptr, _size)
#define __BIN_ATTR_RW(_name, _size) __BIN_ATTR(_name, S_IWUSR | S_IRUGO, _name##_read, _name##_write, _size)
