/* Logging of the storage layer, gated by "debug-storage-level". */
#ifndef STORAGE_LOG_H
#define STORAGE_LOG_H

#include "sdk_print.h"

#define STORAGE_LOG(level, ...) SDK_LOG("debug-storage-level", (level), __VA_ARGS__)

#endif
