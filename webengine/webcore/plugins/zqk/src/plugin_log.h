// The plug-ins' log lines: "debug-webcore-level" at level 7.
#pragma once

#include "sdk_print.h"

#define PLUGIN_LOG(...) SDK_LOG("debug-webcore-level", 7, __VA_ARGS__)
