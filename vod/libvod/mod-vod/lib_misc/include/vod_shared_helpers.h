/* Small helpers the VOD library's modules share: big-endian reads of outside bytes, a
 * case-blind prefix test of protocol text (URL schemes, header names, message starts) and the
 * monotonic SDK clock in milliseconds (the clock tests control). */
#ifndef VOD_SHARED_HELPERS_H
#define VOD_SHARED_HELPERS_H

#ifdef __cplusplus

#include <cctype>
#include <cstdint>
#include <string_view>

#include "sdk_print.h"

namespace vodutil {

inline int64_t now() { return sdk_time_getMs(); }

inline uint32_t be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

inline uint32_t be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// True when `text` begins with `prefix`, letters compared without case.
inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The same for a C string, false for a null one.
inline bool startsWithNoCase(const char *text, std::string_view prefix) {
  return text && startsWithNoCase(std::string_view(text), prefix);
}

}  // namespace vodutil

#endif
#endif
