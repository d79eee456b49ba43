/* The smallest module modpost accepts: it imports only kernel exports. */
#include <linux/module.h>
#include <linux/kernel.h>

static int __init clean_init(void)
{
	printk(KERN_INFO "modpost_clean: loaded\n");
	return 0;
}

static void __exit clean_exit(void) {}

module_init(clean_init);
module_exit(clean_exit);
MODULE_LICENSE("GPL");
