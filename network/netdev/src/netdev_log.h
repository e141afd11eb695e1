// Logging of the network device module under "debug-netdev-level".
#ifndef NETDEV_LOG_H
#define NETDEV_LOG_H

#include "sdk_print.h"

#define NETDEV_LOG(level, ...) SDK_LOG("debug-netdev-level", (level), __VA_ARGS__)
// A null where a record is needed: logged without a level check.
#define NETDEV_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)

#endif
