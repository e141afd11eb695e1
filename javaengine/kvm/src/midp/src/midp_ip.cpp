// The dotted-quad text of IPv4 addresses, read and written. Kept apart from the socket
// layer so the fuzz build can take it alone.

#include <cstdio>
#include <cstring>

#include "midp_socket.h"

extern "C" {

uint32_t midp_ip_parse(const char *text) {
  constexpr uint32_t kMalformed = 0xFFFFFFFFu;
  if (text == nullptr) return kMalformed;
  uint32_t address = 0;
  const char *p = text;
  for (int part = 0; part < 4; ++part) {
    unsigned value = 0;
    int digits = 0;
    while (*p != '\0' && *p != '.') {
      if (*p < '0' || *p > '9') return kMalformed;
      // A fourth digit already refuses the part, so the value stays small.
      if (++digits > 3) return kMalformed;
      value = value * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    // A part above 255 names no byte of an address: refused rather than wrapped.
    if (digits == 0 || value > 255) return kMalformed;
    address = (address << 8) | value;
    if (part < 3) {
      if (*p != '.') return kMalformed;
      ++p;
    }
  }
  return address;
}

int midp_ip_format(char *buffer, int capacity, uint32_t address) {
  if (buffer == nullptr || capacity <= 0) return 0;
  std::memset(buffer, 0, static_cast<size_t>(capacity));
  const int n = std::snprintf(buffer, static_cast<size_t>(capacity), "%d.%d.%d.%d",
                              static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
                              static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
  if (n < 0) return 0;
  return n < capacity ? n : capacity - 1;
}

int midp_ip_parseHostBytes(const void *bytes, int length) {
  if (bytes == nullptr || length < 0 || length > MIDP_HOST_BYTES) return -1;
  char text[MIDP_HOST_BYTES + 1] = {};
  std::memcpy(text, bytes, static_cast<size_t>(length));
  return static_cast<int>(midp_ip_parse(text));
}

}  // extern "C"
