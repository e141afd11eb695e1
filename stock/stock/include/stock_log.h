// The stock viewer's log lines: behind "debug-stock-level" at level 7.
#ifndef STOCK_LOG_H
#define STOCK_LOG_H

#include "sdk_print.h"

#define STOCK_LOG(...) SDK_LOG("debug-stock-level", 7, __VA_ARGS__)
// The line of a call refused for its arguments, naming the source and the line.
#define STOCK_FAILED_RETURN(source) STOCK_LOG("%s(%ld) : failed return!\n", (source), static_cast<long>(__LINE__))

#endif
