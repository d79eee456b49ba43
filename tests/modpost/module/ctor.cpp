/* A global with a dynamic initialiser: the compiler emits a constructor for it, which
 * the module loader never runs, so the value would silently stay 0. */
#include <linux/module.h>
#include <linux/kernel.h>

extern "C" int ctor_seed(void);
static int g_seeded = ctor_seed();

int ctor_value(void) { return g_seeded; }

static int __init ctor_init(void) { return 0; }
static void __exit ctor_exit(void) {}

module_init(ctor_init);
module_exit(ctor_exit);
MODULE_LICENSE("GPL");
