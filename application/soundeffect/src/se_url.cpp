// The URL helpers of the sound-effect module: the check and completion of sound URLs before
// they are queued, the URL kinds and file types of the player, and the address helpers the
// mixing-audio client uses.
#include "soundeffect_internal.h"
#include "se_log.h"

#include "sdk_module.h"
#include "web_soundeffect.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Recognises URLs by a prefix table, completes relative paths with a base, and converts IPv4
// addresses between text and a number whose top byte is the first part. se_check_url builds on
// se_url_kind, and se_combine_meta_path fetches the base for se_combine_path. The helpers keep no
// state between calls.
struct Prefix {
  const char *text;
  int kind;
};
constexpr Prefix kPrefixes[] = {{"file:///", SE_URL_FILE}, {"ui://", SE_URL_UI},     {"http://", SE_URL_HTTP},
                                {"igmp://", SE_URL_IAMP},  {"iamp://", SE_URL_IAMP}, {"psf://", SE_URL_PSF},
                                {"dvb://", SE_URL_DVB}};

}  // namespace

extern "C" {

int se_url_kind(const char *url) {
  for (const Prefix &p : kPrefixes)
    if (url && strncasecmp(url, p.text, std::strlen(p.text)) == 0) return p.kind;
  return 0;
}

int se_check_url(const char *url) {
  if (!url) return 0;
  const size_t n = std::strlen(url);
  if (n < 4) return 0;
  const char *tail = url + n - 4;
  if (strcasecmp(tail, ".wav") && strcasecmp(tail, ".mid") && strcasecmp(tail, ".mp3") && strcasecmp(tail, ".mp2"))
    return 0;
  return se_url_kind(url) ? 1 : 0;
}

char *se_combine_path(char *buffer, int size, const char *path, const char *base) {
  if (!buffer || size <= 0) return nullptr;
  // Emptied first, so a refusal below leaves an empty string. For the same reason path and base
  // must not lie in buffer.
  buffer[0] = '\0';
  if (!path) return nullptr;
  std::string out;
  if (std::strstr(path, "://")) {
    out = path;
  } else {
    if (!base || !base[0]) {
      sdk_printf("[SOUNDEFFECT][se_combine_meta_path] wrong path!\n");
      return nullptr;
    }
    out = base;
    if (!std::strstr(base, "://")) out += "://";
    const char *rest = path;
    if (out.back() == '/') {
      while (*rest == '/') ++rest;
    } else if (*rest != '/') {
      out += '/';
    }
    out += rest;
  }
  if (out.size() + 1 > static_cast<size_t>(size)) return nullptr;  // refused like an empty path
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return buffer;
}

char *se_combine_meta_path(char *buffer, int size, const char *path) {
  char base[260] = {};
  // The base is fetched only for a relative path; a full URL never looks at it. If it stays empty,
  // se_combine_path refuses the path.
  if (path && !std::strstr(path, "://")) webkit_soundeffect_base_path(base, sizeof base);
  return se_combine_path(buffer, size, path, base);
}

int se_parse_ip_checked(const char *text, uint32_t *out) {
  if (!text) return 0;
  const size_t n = std::strlen(text);
  if (n == 0 || n > 63) return 0;
  char copy[64];
  std::memcpy(copy, text, n + 1);
  uint32_t ip = 0;
  int parts = 0;
  const char *p = copy;
  while (true) {
    // Each part must begin with a digit, which refuses "1..2.3" and a trailing dot as in "1.2.3.".
    if (*p < '0' || *p > '9') return 0;
    unsigned value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits)
      if ((value = value * 10 + static_cast<unsigned>(*p - '0')) > 255 || digits >= 3) return 0;
    ip = (ip << 8) | value;
    ++parts;
    if (*p == '\0') break;
    if (*p != '.' || parts == 4) return 0;
    ++p;
  }
  if (parts != 4) return 0;
  if (out) *out = ip;
  return 1;
}

uint32_t se_parse_ip(const char *text) {
  uint32_t ip = 0;
  return se_parse_ip_checked(text, &ip) ? ip : 0xFFFFFFFFu;
}

// The buffer needs 16 bytes for the longest address and its terminator.
int se_format_ip(char *buffer, uint32_t ip) {
  if (!buffer) return 0;
  return std::sprintf(buffer, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255u, (ip >> 8) & 255u, ip & 255u);
}

// The buffer needs 22 bytes. Only the port's low 16 bits are printed, so 65537 appears as 1.
int se_format_ip_port(char *buffer, uint32_t ip, int port) {
  if (!buffer) return 0;
  return std::sprintf(buffer, "%u.%u.%u.%u:%u", ip >> 24, (ip >> 16) & 255u, (ip >> 8) & 255u, ip & 255u,
                      static_cast<unsigned>(port) & 0xFFFFu);
}

int se_post_event(uintptr_t p1, uintptr_t p2) {
  using Post = int (*)(int, uintptr_t, uintptr_t);
  void **control = static_cast<void **>(sdk_getModuleOps("control"));
  // Returns 0 without posting when the control module or the procedure in its slot 1 is absent.
  if (!control || !control[1]) return 0;
  return reinterpret_cast<Post>(control[1])(0x8006, p1, p2);
}

}  // extern "C"
