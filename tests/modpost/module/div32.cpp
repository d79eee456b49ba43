/* 32-bit division: on ARM it imports the EABI helpers the kernel exports. */
#include <linux/module.h>
#include <linux/kernel.h>

u32 div32_quotient(u32 n, u32 d) { return n / d; }
s32 div32_remainder(s32 n, s32 d) { return n % d; }

static int __init div32_init(void) { return 0; }
static void __exit div32_exit(void) {}

module_init(div32_init);
module_exit(div32_exit);
MODULE_LICENSE("GPL");
