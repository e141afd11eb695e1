// Address texts of the network records: the check, normalisation and the conversions between
// dotted texts and the numbers the porting layer takes (first number in the top byte).
#include "netdev.h"
#include "netdev_log.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

extern "C" {

int network_ipCheck(const char *text) {
  if (!text) {
    sdk_printf("[ERROR]ip is NULL!!!\n");
    return 0;
  }
  if (std::strchr(text, ':')) return 1;  // IPv6: taken as it is
  const size_t length = std::strlen(text);
  if (length < 7 || length > 15) return 0;
  int run = 0, dots = 0;
  for (const char *p = text; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      if (++run > 3) return 0;
    } else if (*p == '.') {
      if (run == 0 || ++dots > 3) return 0;
      run = 0;
    } else {
      return 0;
    }
  }
  return run > 0;
}

int network_ipNormalize(char *text) {
  if (!network_ipCheck(text)) return -1;
  if (std::strchr(text, ':')) return 0;
  unsigned parts[4] = {0, 0, 0, 0};
  int index = 0;
  for (const char *p = text; *p && index < 4; ++p) {
    if (*p == '.')
      ++index;
    else
      parts[index] = parts[index] * 10 + static_cast<unsigned>(*p - '0');
  }
  std::snprintf(text, 16, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
  return 0;
}

int network_ipToString(uint32_t value, char *buffer, int size) {
  const int room = size & 0xFF;
  if (!buffer || room < 15) return -1;
  std::snprintf(buffer, static_cast<size_t>(room), "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF,
                (value >> 8) & 0xFF, value & 0xFF);
  return 0;
}

int network_ipFromString(const char *text, uint32_t *value) {
  uint32_t result = 0;
  const char *p = text ? text : "";
  for (int i = 0; i < 4; ++i) {
    unsigned n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<unsigned>(*p++ - '0');
    result = (result << 8) | (n & 0xFF);
    if (*p) ++p;  // each number is ended by any one character
  }
  if (value) *value = result;
  return 0;
}

int network_ip_defaultIfEmpty(char *text) {
  if (!text) return 0;
  if (!*text) std::strcpy(text, "0.0.0.0");
  return 1;
}

int network_ip_fillDefaults(NetworkIP *record) {
  if (!record) return 0;
  for (char *text : {record->IPAddress, record->mask, record->gateway, record->BackUp_IPAddress,
                     record->BackUp_mask, record->BackUp_gateway})
    network_ip_defaultIfEmpty(text);
  return 1;
}

}  // extern "C"
