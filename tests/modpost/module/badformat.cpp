/* A printk whose format does not match its argument (%ld given an s32, wrong on
 * both ABIs): the module build must refuse it. */
#include <linux/module.h>
#include <linux/kernel.h>

static int __init badformat_init(void)
{
	s32 value = 1;
	printk(KERN_INFO "badformat: %ld\n", value);
	return 0;
}

static void __exit badformat_exit(void) {}

module_init(badformat_init);
module_exit(badformat_exit);
MODULE_LICENSE("GPL");
