#pragma once
#include "timekeeping.h"
