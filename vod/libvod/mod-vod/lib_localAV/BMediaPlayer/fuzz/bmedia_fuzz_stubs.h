// The few SDK functions the media library's fuzz target needs, built into the target
// (printing goes nowhere, every log level is on, no configuration, plain allocation).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
int sdk_printf(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return n;
}
int sdk_printfAt(const char *, int, const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return n;
}
int sdk_debug_enabled(const char *, int, int *) { return 1; }
const char *sdk_ini_getString(const char *) { return nullptr; }
// Allocations through the SDK heap so far, for targets whose code must allocate nothing.
inline long g_fuzz_allocations = 0;
void *McMem_calloc(size_t count, size_t size, const char *, int) {
  ++g_fuzz_allocations;
  return std::calloc(count, size);
}
void *McMem_malloc(size_t size, const char *, int) {
  ++g_fuzz_allocations;
  return std::malloc(size);
}
void McMem_free(void *block, const char *, int) { std::free(block); }
int64_t sdk_time_getMs(void) { return 0; }
void sdk_os_sleep(int) {}
}
