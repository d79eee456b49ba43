/* A shared object that links and loads but is no module: it has no init_module.
 * Built without the C library, so the loader cannot find one in a dependency. */
extern "C" __attribute__((visibility("default"))) const char e2e_noinit[] = "not a module";
