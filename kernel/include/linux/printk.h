/* Kernel log. Messages go into the emulated kernel's log buffer. */
#pragma once
#include "compiler.h"

/* Log messages carry their level inside the text: the pr_ macros join a two-character prefix to
   fmt by literal concatenation, so fmt must be a string literal. */
#define KERN_SOH "\001"
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_CONT KERN_SOH "c"

extern "C" {
__printf(1, 2) int printk(const char *fmt, ...);
/* The 0 makes the compiler check fmt alone, since a va_list hides the arguments. */
__printf(1, 0) int vprintk(const char *fmt, __builtin_va_list args);
}

#define pr_alert(fmt, ...) printk(KERN_ALERT fmt, ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)
