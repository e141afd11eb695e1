// Shared pieces of the OS layer's implementation: logging under "debug-basesdk-level"
// and the process's base nice value.
#ifndef KTX_INTERNAL_H
#define KTX_INTERNAL_H

#include <stdarg.h>

namespace ktx {

// Logs one line under the "debug-basesdk-level" key when its level allows `level`.
void log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Logs one line without a level gate (reports the caller asked for).
void print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// config.ini lookups; absent keys give null, 0 and 0.
const char *iniString(const char *key);
int iniInt(const char *key);
int iniBool(const char *key);

// The SDK's name of the calling thread (its McThread name), or null when the thread has no
// record yet. Never creates one, so it is safe under the thread table's lock.
const char *currentThreadName();

}  // namespace ktx

#endif
