#pragma once
#include "module.h"
