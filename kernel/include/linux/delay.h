/* Sleeping delays. */
#pragma once
#include "types.h"

extern "C" {
/* Sleeps uninterruptibly for at least m milliseconds (one tick more, as the
 * kernel rounds up to make sure the full time passes). */
void msleep(unsigned int m);
/* Interruptible: returns the milliseconds left when a signal ended the sleep. */
unsigned long msleep_interruptible(unsigned int m);
}
