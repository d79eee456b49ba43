/* Module metadata and entry points. */
#pragma once
#include "types.h"

struct module;
#define THIS_MODULE ((struct module *)0)

#define __VK_MODINFO(tag, value) extern "C" __attribute__((visibility("default"), used)) const char __vk_modinfo_##tag[] = value
#define MODULE_LICENSE(l) __VK_MODINFO(license, l)
#define MODULE_AUTHOR(a) __VK_MODINFO(author, a)
#define MODULE_DESCRIPTION(d) __VK_MODINFO(description, d)

#define module_init(fn) extern "C" __attribute__((visibility("default"))) int init_module(void) { return fn(); }
#define module_exit(fn) extern "C" __attribute__((visibility("default"))) void cleanup_module(void) { fn(); }

#define __init
#define __exit
