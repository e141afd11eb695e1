// The "dvb://" address helpers every reader of carousel files shares (dsmcc_oc_parts.h,
// dsmcc_file.h): the ids of an address, the safe form of a path below a root, and the path a
// request text asks for. Text from pages and the network: every scan is bounded by its input.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "dsmcc_file.h"
#include "dsmcc_oc_parts.h"

extern "C" int dsmcc_scanUrlIds(const char *ids, uint16_t out[4]) {
  if (!ids) return 0;
  const char *end = std::strchr(ids, '/');
  if (!end) end = ids + std::strlen(ids);
  int count = 0;
  const char *p = ids;
  while (count < 4 && p < end && std::isxdigit(static_cast<unsigned char>(*p))) {
    unsigned long v = 0;
    while (p < end && std::isxdigit(static_cast<unsigned char>(*p))) {
      const int digit = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10);
      v = (v << 4 | static_cast<unsigned long>(digit)) & 0xFFFFFFul;
      ++p;
    }
    out[count] = count == 3 ? static_cast<uint16_t>(v & 0xFF) : static_cast<uint16_t>(v & 0xFFFF);
    ++count;
    if (p < end) ++p;  // the character that ended the number
  }
  return count;
}

extern "C" int dsmcc_safePath(const char *path, int rootLength, char *out, int size) {
  if (!path || !out || size <= 0 || rootLength < 0) return -1;
  const int room = std::min(size, static_cast<int>(OC_PATH_BUFFER)) - 1 - rootLength;
  std::string result;
  std::string part;
  auto flush = [&]() {
    if (part == ".") {
    } else if (!part.empty()) {
      result += '/';
      result += part;
    }
    part.clear();
  };
  for (const char *p = path;; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch == 0 || ch == '/' || ch == '\\') {
      flush();
      if (ch == 0) break;
      continue;
    }
    if (ch < 0x20 || ch == 0x7F) return -1;
    part += static_cast<char>(ch);
    if (part.find("..") != std::string::npos) return -1;
    if (static_cast<int>(result.size() + part.size()) + 1 > room) return -1;
  }
  if (result.empty() || path[std::strlen(path) - 1] == '/' || path[std::strlen(path) - 1] == '\\') result += '/';
  if (static_cast<int>(result.size()) > room) return -1;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return static_cast<int>(result.size());
}

extern "C" int dsmcc_parseDvbUrl(const char *url, uint16_t *onid, uint16_t *tsid, uint16_t *sid, uint8_t *tag) {
  uint16_t ids[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFF};
  int result;
  if (!url) {
    result = -1;
  } else if (strnlen(url, 7) < 7) {
    result = -2;
  } else if (strncasecmp(url, "dvb://", 6) != 0) {
    result = -4;
  } else {
    const int n = dsmcc_scanUrlIds(url + 6, ids);
    result = n == 4 ? 0 : n == 3 ? 1 : -3;
  }
  if (onid) *onid = ids[0];
  if (tsid) *tsid = ids[1];
  if (sid) *sid = ids[2];
  if (tag) *tag = static_cast<uint8_t>(ids[3]);
  return result;
}

extern "C" int dsmcc_server_requestPath(const char *text, int length, char *out, int size) {
  if (!text || length <= 0 || !out || size <= 0) return -1;
  const char *end = text + length;
  const char *scheme = nullptr;
  for (const char *p = text; p + 3 <= end; ++p)
    if (p[0] == ':' && p[1] == '/' && p[2] == '/') {
      scheme = p + 3;
      break;
    }
  const char *from = scheme ? scheme : text;
  const char *slash = static_cast<const char *>(std::memchr(from, '/', static_cast<size_t>(end - from)));
  if (!slash) return -1;
  const char *query = static_cast<const char *>(std::memchr(slash, '?', static_cast<size_t>(end - slash)));
  const char *stop = query ? query : end;
  const long n = stop - slash;
  if (n <= 0 || n > DSMCC_SERVER_PATH_MAX || n >= size) return -1;
  if (std::memchr(slash, '\0', static_cast<size_t>(n))) return -1;
  std::memcpy(out, slash, static_cast<size_t>(n));
  out[n] = '\0';
  return static_cast<int>(n);
}

