// The few SDK functions the flash file system fuzz targets need, built into each target
// (printing goes nowhere, every log level is on, CRC-32 reflected from the given start).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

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
uint32_t sdk_crc32_update(uint32_t crc, const void *buffer, unsigned int length) {
  const auto *p = static_cast<const uint8_t *>(buffer);
  for (unsigned i = 0; i < length; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}
}
