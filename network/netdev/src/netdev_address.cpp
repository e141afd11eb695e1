// Address texts of the network records: the check, normalisation and the conversions between
// dotted texts and the numbers the porting layer takes (first number in the top byte).
//
// An IPv4 text is exactly four runs of 1 to 3 decimal digits separated by single dots, each at
// most 255; leading zeros are allowed and dropped by normalisation (010.001.000.001 is
// 10.1.0.1). Nothing else is accepted: no signs, blanks, empty parts or fewer or more parts,
// so a mistyped address is refused rather than configured as some other address. A text with
// ':' is IPv6 and must be one that inet_pton accepts.
#include "netdev.h"
#include "netdev_log.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// The four numbers of an IPv4 text, or false when it is not one.
bool parseIpv4(const char *text, unsigned (&parts)[4]) {
  const char *p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != '.') return false;
      ++p;
    }
    unsigned value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 3) return false;
      value = value * 10 + static_cast<unsigned>(*p++ - '0');
    }
    if (digits == 0 || value > 255) return false;
    parts[i] = value;
  }
  return *p == '\0';
}

bool validIpv6(const char *text) {
  unsigned char address[16];
  return inet_pton(AF_INET6, text, address) == 1;
}

}  // namespace

extern "C" {

int network_ipCheck(const char *text) {
  if (!text) {
    sdk_printf("[ERROR]ip is NULL!!!\n");
    return 0;
  }
  if (std::strchr(text, ':')) return validIpv6(text) ? 1 : 0;
  unsigned parts[4];
  return parseIpv4(text, parts) ? 1 : 0;
}

int network_ipNormalize(char *text) {
  if (!network_ipCheck(text)) return -1;
  if (std::strchr(text, ':')) return 0;
  unsigned parts[4];
  parseIpv4(text, parts);
  // The normal form is never longer than the checked text (at most 15 characters).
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
  unsigned parts[4];
  const bool valid = text && !std::strchr(text, ':') && parseIpv4(text, parts);
  const uint32_t result = valid ? (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3] : 0;
  if (value) *value = result;
  return valid ? 0 : -1;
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
