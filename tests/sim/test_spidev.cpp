// The spidev node through the emulated kernel: settings, messages, address limit,
// wire time on the virtual clock, faults.
#include <gtest/gtest.h>

#include "linux/err.h"
#include "linux/fs.h"
#include "linux/spi/spidev.h"
#include "linux/uaccess.h"
#include "sched.hpp"
#include "vk/kernel.hpp"
#include "vsim/board.hpp"
#include "vsim/spidev.hpp"
