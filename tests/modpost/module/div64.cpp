/* 64-bit division with `/`: on ARM it imports __aeabi_uldivmod, which the kernel
 * does not export (modules use do_div and div_u64). */
#include <linux/module.h>
#include <linux/kernel.h>

u64 div64_quotient(u64 n, u64 d) { return n / d; }

static int __init div64_init(void) { return 0; }
static void __exit div64_exit(void) {}

module_init(div64_init);
module_exit(div64_exit);
MODULE_LICENSE("GPL");
