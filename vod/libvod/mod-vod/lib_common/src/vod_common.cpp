// The VOD stack's common services. Every text reader here reads outside input (URLs from
// pages, server answers): each one is bounded by its buffer and refuses what does not fit.
#include "vod_common.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mc_mem.h"
#include "sdk_file.h"
#include "sdk_file_crc.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "sdk_time.h"
#include "tavrix_porting.h"
#include "vod_porting.h"

#define VOD_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define VOD_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)

namespace {

constexpr int kSystemInfoMac = 13;
constexpr int kPageEventType = 257;
constexpr size_t kLogPiece = 128;

VodTimer *g_timers = nullptr;

bool validSlot(int slot) { return g_timers && slot >= 0 && slot < VOD_TIMER_SLOTS; }

// A start time of 0 means stopped, and the SDK clock may read 0 in its first millisecond.
uint64_t startTime() {
  const auto now = static_cast<uint64_t>(sdk_time_getMs());
  return now ? now : 1;
}

// One part of the numbers-and-dots form: its value, or false. `end` is where it stopped.
bool readPart(const char *&p, uint64_t &value) {
  int base = 10;
  if (*p == '0') {
    base = 8;
    ++p;
    if (*p == 'x' || *p == 'X') {
      base = 16;
      ++p;
      if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    } else if (!std::isdigit(static_cast<unsigned char>(*p))) {
      value = 0;  // "0" alone
      return true;
    }
  } else if (!std::isdigit(static_cast<unsigned char>(*p))) {
    return false;
  }
  value = 0;
  for (;; ++p) {
    const int c = static_cast<unsigned char>(*p);
    int digit;
    if (std::isdigit(c))
      digit = c - '0';
    else if (base == 16 && std::isxdigit(c))
      digit = std::tolower(c) - 'a' + 10;
    else
      break;
    if (digit >= base) return false;  // 8 and 9 in an octal part
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFull) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups of one to four hexadecimal digits separated by ':' in [from, to); false for any
// other text, an empty group or more than `limit` groups.
bool readGroups(const char *from, const char *to, uint16_t *groups, int limit, int &count) {
  count = 0;
  if (from == to) return true;
  const char *p = from;
  for (;;) {
    int digits = 0;
    uint32_t value = 0;
    for (; p < to && hexValue(*p) >= 0; ++p) {
      if (++digits > 4) return false;
      value = value * 16 + static_cast<uint32_t>(hexValue(*p));
    }
    if (digits == 0 || count == limit) return false;
    groups[count++] = static_cast<uint16_t>(value);
    if (p == to) return true;
    if (*p != ':') return false;
    ++p;
  }
}

}  // namespace

extern "C" int VodSendMsgToPage(int code, int p2) {
  const int rc = TavrixEventQueue_post(kPageEventType, static_cast<uintptr_t>(static_cast<intptr_t>(code)),
                                       static_cast<uintptr_t>(static_cast<intptr_t>(p2)));
  VOD_LOG("[VOD][COMMON][UTIL] VodSendMsgToPage(%d, %d)\n", code, p2);
  return rc;
}

extern "C" int vod_ip_to_text(uint32_t address, char *buffer) {
  if (!buffer) {
    VOD_FAILED_RETURN();
    return 0;
  }
  return std::snprintf(buffer, 16, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

extern "C" int vod_text_to_ip(const char *text, uint32_t *address) {
  if (!text || !address) {
    VOD_FAILED_RETURN();
    return -1;
  }
  uint64_t parts[4] = {};
  int count = 0;
  const char *p = text;
  for (;;) {
    if (count == 4 || !readPart(p, parts[count])) return -1;
    ++count;
    if (*p != '.') break;
    ++p;
  }
  // The text ends here, or goes on after a blank or a control character 9 to 13.
  if (*p != '\0' && *p != ' ' && !(*p >= 9 && *p <= 13)) return -1;
  static const uint64_t kLastMax[] = {0xFFFFFFFFull, 0xFFFFFFull, 0xFFFFull, 0xFFull};
  for (int i = 0; i < count - 1; ++i)
    if (parts[i] > 255) return -1;
  if (parts[count - 1] > kLastMax[count - 1]) return -1;
  uint32_t value = static_cast<uint32_t>(parts[count - 1]);
  for (int i = 0; i < count - 1; ++i) value |= static_cast<uint32_t>(parts[i]) << (24 - 8 * i);
  *address = value;
  return 0;
}

extern "C" int vod_resolve_host(const char *host, UvoIpAddress *out) {
  if (!host || !out) {
    VOD_FAILED_RETURN();
    return -1;
  }
  return uvo_lookup_ip(host, out);
}

extern "C" int vod_get_local_ip(char *buffer, int size) {
  if (!buffer || size < 16) {
    VOD_FAILED_RETURN();
    return -1;
  }
  const char *configured = sdk_ini_getString("local-ip");
  if (configured && configured[0]) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", configured);
    return 0;
  }
  uint32_t address = 0;
  if (vod_netdev_get_info(4, &address) < 0) return -1;
  vod_ip_to_text(address, buffer);
  return 0;
}

extern "C" int vod_get_system_info(char *buffer, int length) {
  if (!buffer || length <= 0) {
    VOD_FAILED_RETURN();
    return -1;
  }
  return tavrix_porting_system_get_info(kSystemInfoMac, buffer, length);
}

extern "C" int vod_parse_url_host(const char *url, char *host, int *port, int *family) {
  if (!url || !host || !port) {
    VOD_FAILED_RETURN();
    return -1;
  }
  *port = 0;
  if (family) *family = 4;
  const char *scheme = std::strstr(url, "://");
  if (!scheme) return -1;
  const char *p = scheme + 3;
  while (*p == ' ' || *p == '\t') ++p;
  // A host is IPv6 only inside brackets ("ab:99" is the host "ab" with port 99).
  const bool v6 = *p == '[';
  if (v6) ++p;
  size_t n = 0;
  while (p[n] && p[n] != '/' && p[n] != '?' && (v6 ? p[n] != ']' : p[n] != ':')) ++n;
  if (v6 && p[n] != ']') return -1;
  if (n >= VOD_HOST_MAX) return -1;
  std::memcpy(host, p, n);
  host[n] = '\0';
  p += n;
  if (v6) ++p;  // the ']'
  if (*p == ':' && std::isdigit(static_cast<unsigned char>(p[1]))) {
    long value = 0;
    for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      value = value * 10 + (*p - '0');
      if (value > 65535) return -1;
    }
    *port = static_cast<int>(value);
  }
  if (v6) {
    VOD_LOG("[VOD][COMMON][MISC_UTIL] ipv6 addr = %s\n", host);
    if (family) *family = 6;
    if (*port == 0) *port = 554;
  }
  return 0;
}

extern "C" int ipv6_str_to_int(const char *text, UvoIpAddress *out) {
  if (!text || !out) {
    VOD_FAILED_RETURN();
    return -1;
  }
  UvoIpAddress result{};
  result.family = 6;
  const size_t length = std::strlen(text);
  const char *end = text + length;
  const char *gap = std::strstr(text, "::");
  int before = 0, after = 0;
  uint16_t head[8] = {}, tail[8] = {};
  if (!gap) {
    if (length < 15 || length > 39 || !readGroups(text, end, head, 8, before) || before != 8) return -1;
    for (int i = 0; i < 8; ++i) {
      result.address.v6[i] = head[i];
      char group[8];
      std::snprintf(group, sizeof group, "%x", head[i]);
      VOD_LOG("[VOD][COMMON][MISC_UTIL] ipv6 ip[%d] = %s ip[%d] = %x!!\n", i, group, i, head[i]);
    }
    VOD_LOG("[VOD][COMMON][MISC_UTIL] ipv6_str_to_int normal format success!!\n");
    *out = result;
    return 0;
  }
  if (std::strstr(gap + 2, "::") || (gap + 2 < end && gap[2] == ':')) {
    VOD_LOG("[VOD][COMMON][MISC_UTIL] ipv6_str_to_int ipv6 addr = %s is error!!\n", text);
    return -1;
  }
  if (!readGroups(text, gap, head, 7, before) || !readGroups(gap + 2, end, tail, 7, after) || before + after > 7)
    return -1;
  for (int i = 0; i < before; ++i) result.address.v6[i] = head[i];
  for (int i = 0; i < after; ++i) result.address.v6[8 - after + i] = tail[i];
  if (gap == text)
    VOD_LOG("[VOD][COMMON][MISC_UTIL] ipv6_str_to_int normal format success NO1!!\n");
  else if (gap + 2 < end)
    VOD_LOG("[VOD][COMMON][MISC_UTIL] ipv6_str_to_int normal format success NO2!!\n");
  else
    VOD_LOG("[VOD][COMMON][MISC_UTIL] ipv6_str_to_int normal format success NO3!!\n");
  *out = result;
  return 0;
}

extern "C" int ipv6_int_to_str(const UvoIpAddress *address, char *buffer) {
  if (!address || !buffer || address->family != 6) return -1;
  const uint16_t *g = address->address.v6;
  std::snprintf(buffer, VOD_IPV6_TEXT_MAX, "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
  VOD_LOG("[VOD][COMMON][MISC_UTIL] ipv6_int_to_str ip = %s!!\n", buffer);
  return 0;
}

extern "C" void vod_format_datetime(int64_t seconds, char *buffer) {
  if (!buffer) {
    VOD_FAILED_RETURN();
    return;
  }
  const SdkTm *t = sdk_localtime(&seconds);
  if (!t) {
    buffer[0] = '\0';
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%d%02d%02d%02d%02d%02d", static_cast<int>(t->tm_year + 1900),
                static_cast<int>(t->tm_mon + 1), static_cast<int>(t->tm_mday), static_cast<int>(t->tm_hour),
                static_cast<int>(t->tm_min), static_cast<int>(t->tm_sec));
  const size_t n = strnlen(text, 14);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

extern "C" bool vod_parse_datetime(const char *text, VodTime *out) {
  if (!text || std::strlen(text) < 14) return false;
  auto field = [text](size_t at, size_t n) { return std::atoi(std::string(text + at, n).c_str()); };
  if (out) {
    out->year = field(0, 4) - 1900;
    out->mon = field(4, 2) - 1;
    out->mday = field(6, 2);
    out->hour = field(8, 2);
    out->min = field(10, 2);
    out->sec = field(12, 2);
  }
  return true;
}

extern "C" bool vod_seconds_to_text(uint32_t seconds, char *buffer, size_t size) {
  if (!buffer || size == 0) return false;
  std::snprintf(buffer, size, "%02u:%02u:%02u", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  return true;
}

extern "C" bool vod_text_to_seconds(const char *text, uint32_t *seconds) {
  if (!text || std::strlen(text) < 8) return false;
  auto two = [text](size_t at) { return static_cast<uint32_t>(std::atoi(std::string(text + at, 2).c_str())); };
  if (seconds) *seconds = two(0) * 3600 + two(3) * 60 + two(6);
  return true;
}

extern "C" void VodTimer_useSlots(VodTimer *slots) { g_timers = slots; }

extern "C" int VodTimer_create(int32_t user, uint32_t intervalMs, uint8_t repeat, VodTimerCallback callback) {
  if (!callback || !g_timers) return -1;
  for (int i = 0; i < VOD_TIMER_SLOTS; ++i) {
    VodTimer &t = g_timers[i];
    if (t.flags & 1u) continue;
    t = VodTimer{1u, callback, 0, intervalMs, repeat, user};
    return i;
  }
  return -1;
}

extern "C" int VodTimer_start(int slot) {
  if (!validSlot(slot) || !(g_timers[slot].flags & 1u)) return -1;
  g_timers[slot].startMs = startTime();
  return 0;
}

extern "C" int VodTimer_stop(int slot) {
  if (!validSlot(slot) || !(g_timers[slot].flags & 1u)) return -1;
  g_timers[slot].startMs = 0;
  return 0;
}

extern "C" int VodTimer_delete(int slot) {
  if (!validSlot(slot)) return -1;
  g_timers[slot] = VodTimer{};
  return 0;
}

extern "C" int VodTimer_poll(void) {
  if (!g_timers) return 0;
  for (int i = 0; i < VOD_TIMER_SLOTS; ++i) {
    VodTimer &t = g_timers[i];
    if (!(t.flags & 1u) || t.startMs == 0) continue;
    const uint64_t now = static_cast<uint64_t>(sdk_time_getMs());
    if (now - t.startMs <= t.intervalMs) continue;
    if (t.repeat > 1) --t.repeat;
    t.startMs = t.repeat == 0 ? 0 : startTime();
    // The callback may delete or change this slot: what it needs is read first.
    const VodTimerCallback callback = t.callback;
    const int32_t user = t.user;
    if (callback) callback(user, i);
  }
  return 0;
}

extern "C" void vod_file_set_crc(const char *name) {
  uint32_t crc = 0;
  if (!name || !name[0] || !sdk_file_crc_store(name, SDK_FILE_AREA_BASE, &crc)) {
    VOD_LOG("[VOD][COMMON][MISC_UTIL] vod, file set crc error\n");
    return;
  }
  VOD_LOG("[VOD][COMMON][MISC_UTIL] set CRC 0x%x ========================\n", crc);
}

extern "C" bool vod_file_check_crc(const char *name) {
  uint32_t computed = 0, saved = 0;
  const int match = sdk_file_crc_check(name, SDK_FILE_AREA_BASE, &computed, &saved);
  VOD_LOG("[VOD][COMMON][MISC_UTIL] calculated CRC=0x%x, saved=0x%x========================\n", computed, saved);
  return match == 1;
}

extern "C" int vod_write_field(intptr_t file, int kind, const void *value) {
  if (!file || !value) return 0;
  if (kind == 1) return sdk_file_write(file, value, 4) == 4 ? 4 : 0;
  if (kind != 2) return 0;
  const auto *text = static_cast<const char *>(value);
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  if (sdk_file_write(file, &length, 4) != 4) return 0;
  const int written = sdk_file_write(file, text, static_cast<int>(length));
  return 4 + (written > 0 ? written : 0);
}

extern "C" int vod_read_field(intptr_t file, int kind, void *value, size_t size) {
  if (!file || !value) return -1;
  if (kind == 1) return size >= 4 && sdk_file_read(file, value, 4) == 4 ? 0 : -1;
  if (kind != 2 || size == 0) return -1;
  uint32_t length = 0;
  if (sdk_file_read(file, &length, 4) != 4) return -1;
  if (length >= size) return -1;  // the stored text does not fit: nothing read past the length
  auto *text = static_cast<char *>(value);
  if (length && sdk_file_read(file, text, static_cast<int>(length)) != static_cast<int>(length)) return -1;
  text[length] = '\0';
  return 0;
}

extern "C" bool vod_free_text(char **text) {
  if (!text || !*text) return false;
  McMem_free(*text, __FILE__, __LINE__);
  *text = nullptr;
  return true;
}

extern "C" void vod_text_between(const char *text, const char *key, char open, char close, char *out, size_t size) {
  if (!text || !key || !out || size == 0) return;
  const char *at = std::strstr(text, key);
  if (!at) return;
  const char *first = std::strchr(at + std::strlen(key), open);
  if (!first) return;
  const char *last = std::strchr(first + 1, close);
  if (!last) return;
  size_t n = static_cast<size_t>(last - first - 1);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, first + 1, n);
  out[n] = '\0';
}

extern "C" int vod_text_differs(const char *a, const char *b) {
  if (!a && !b) return 0;
  if (!a || !b || std::strlen(a) != std::strlen(b)) return 1;
  return std::strcmp(a, b);
}

extern "C" void vod_log_long_text(const char *text, size_t length) {
  static int cache = -1;
  if (!text || !sdk_debug_enabled("debug-libvod-level", 7, &cache)) return;
  for (size_t at = 0; at < length; at += kLogPiece) {
    const size_t n = length - at < kLogPiece ? length - at : kLogPiece;
    sdk_printf("%.*s", static_cast<int>(n), text + at);
  }
}

extern "C" bool vod_text_to_ipv4_bytes(const char *text, uint8_t out[4]) {
  if (!text || !out || std::strlen(text) > 16) return false;
  int dots = 0;
  for (const char *p = text; *p; ++p) dots += *p == '.';
  if (dots < 3) return false;
  const char *p = text;
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(std::atoi(p));
    const char *dot = std::strchr(p, '.');
    if (!dot) break;
    p = dot + 1;
  }
  return true;
}
