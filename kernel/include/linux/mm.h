#pragma once
#include "gfp.h"
