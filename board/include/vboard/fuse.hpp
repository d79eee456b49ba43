// The one place that picks the libfuse API level the board is written against.
#pragma once
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
