// A stand-in for vumospi.ko, built by the test with the kernel's ARM code
// generation flags and one defect switched on by -D, to see check-module.sh
// refuse it. No kernel tree is needed: the module information is written the way
// modpost's vumospi.mod.c writes it.
extern "C" int printk(const char *fmt, ...);
extern "C" void mutex_lock_interruptible(void *lock);

#ifdef WITH_GPL_ONLY
#define LICENSE "GPL"
#else
#define LICENSE "Dual BSD/GPL"
#endif
#define MODINFO(id, text) \
	static const char modinfo_##id[] __attribute__((section(".modinfo"), used, aligned(1))) = text
MODINFO(license, "license=" LICENSE);
MODINFO(vermagic, "vermagic=4.4.1 preempt mod_unload ARMv7 p2v8 ");
#ifdef WITH_PARAMETER
MODINFO(parm, "parm=loops:int");
#endif

int g_counter;
int *g_where = &g_counter; // an absolute address: R_ARM_ABS32, or REL32/GOT when built as PIC

#ifdef WITH_CONSTRUCTOR
struct Started {
	Started() { g_counter = printk("started\n"); }
};
Started g_started;
#endif

extern "C" int init_module(void)
{
#ifdef WITH_UNCOVERED_CALL
	mutex_lock_interruptible(&g_counter);
#endif
	return printk("loaded %d\n", *g_where);
}
