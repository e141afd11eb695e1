/* Log helpers shared by the resource, zip, skin, key-map and XML code of the SDK library. */
#ifndef SDK_LIB_LOG_H
#define SDK_LIB_LOG_H

#include "sdk_print.h"

/* Gated by "debug-libsdk-level". */
#define LIBSDK_LOG(level, ...) SDK_LOG("debug-libsdk-level", (level), __VA_ARGS__)

/* The SDK's generic line for an entry point that got a null where it needs a record. */
#define LIBSDK_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)

/* An internal consistency failure: printed without a level check, then the caller goes on. */
#define LIBSDK_ASSERT_FAILED() \
  do {                         \
    sdk_printf("assert failed! "); \
    sdk_printf("error");       \
  } while (0)

#endif
