/* Module metadata and entry points. */
#pragma once
#include "types.h"

/* Turns a module's metadata into named strings and wraps its start and stop functions as
   init_module and cleanup_module, so they can be found without knowing the module's own names. */
struct module;
#define THIS_MODULE ((struct module *)0)

#ifdef VK_KBUILD
/* The real kernel (kbuild/): "tag=value" in the module's .modinfo section. */
#define __VK_MODINFO(tag, value) \
	static const char __vk_modinfo_##tag[] __attribute__((section(".modinfo"), used, aligned(1))) = #tag "=" value
#else
#define __VK_MODINFO(tag, value) extern "C" __attribute__((visibility("default"), used)) const char __vk_modinfo_##tag[] = value
#endif
#define MODULE_LICENSE(l) __VK_MODINFO(license, l)
#define MODULE_AUTHOR(a) __VK_MODINFO(author, a)
#define MODULE_DESCRIPTION(d) __VK_MODINFO(description, d)

/* fn's result is returned unchanged; a second use in one module would define init_module twice. */
#define module_init(fn) extern "C" __attribute__((visibility("default"))) int init_module(void) { return fn(); }
#define module_exit(fn) extern "C" __attribute__((visibility("default"))) void cleanup_module(void) { fn(); }

#define __init
#define __exit
