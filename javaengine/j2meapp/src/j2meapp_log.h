// The Java application shell's gated log.
#pragma once

#include "sdk_print.h"

#define J2ME_LOG(...) SDK_LOG("debug-j2meapp-level", 7, __VA_ARGS__)
