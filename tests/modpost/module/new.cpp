/* Allocates with operator new, which the kernel does not export. */
#include <linux/module.h>

static int *volatile g_p; /* kept: the allocation must not be optimised away */

static int __init new_init(void)
{
	g_p = new int(1);
	return 0;
}

static void __exit new_exit(void) {}

module_init(new_init);
module_exit(new_exit);
MODULE_LICENSE("GPL");
