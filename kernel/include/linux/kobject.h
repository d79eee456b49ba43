/* kobjects: reference-counted directories of the sysfs tree. */
#pragma once
#include "types.h"
#include "sysfs.h"

struct kobject; /* opaque to modules */

struct kobj_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count);
#ifdef VK_KBUILD
	/* The real kernel (kbuild/): the kernel's record, filled in by the shim. */
	alignas(VKS_KOBJ_ATTRIBUTE_OPAQUE_ALIGN) unsigned char vks_opaque[VKS_KOBJ_ATTRIBUTE_OPAQUE_SIZE];
#endif
};
#ifdef VK_KBUILD
static_assert(sizeof(struct kobj_attribute) == VKS_KOBJ_ATTRIBUTE_SIZE &&
		      __builtin_offsetof(struct kobj_attribute, vks_opaque) == VKS_KOBJ_ATTRIBUTE_OPAQUE,
	      "struct kobj_attribute: the shim's layout");
#endif


extern "C" {
/* A directory under parent, or at the sysfs root for a null parent; null on failure. */
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
struct kobject *kobject_get(struct kobject *kobj);
void kobject_put(struct kobject *kobj);
const char *kobject_name(const struct kobject *kobj);
}
