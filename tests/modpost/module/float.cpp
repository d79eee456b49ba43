/* Floating point in a module: the kernel saves no FPU state for it, so it must not build. */
#include <linux/module.h>
#include <linux/kernel.h>

int float_scaled(int v) { return (int)(v * 1.5); }

static int __init float_init(void) { return 0; }
static void __exit float_exit(void) {}

module_init(float_init);
module_exit(float_exit);
MODULE_LICENSE("GPL");
