/* Allocates with the C library's malloc, which the kernel does not export. */
#include <linux/module.h>
#include <linux/errno.h>

extern "C" void *malloc(unsigned long size);

static void *volatile g_p;

static int __init malloc_init(void)
{
	g_p = malloc(16);
	return g_p ? 0 : -ENOMEM;
}

static void __exit malloc_exit(void) {}

module_init(malloc_init);
module_exit(malloc_exit);
MODULE_LICENSE("GPL");
