// Small SDK helpers: pixel formats, case-insensitive search, trimming, address splitting.
#include "sdk_util.h"

#include "mc_mem.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Takes unsigned char because std::tolower is undefined for negative values other than EOF, and
// plain char may be signed; callers cast before the call.
inline int lower(unsigned char c) { return std::tolower(c); }
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns a heap copy that the receiver owns; URL_delete gives such strings back through
// McMem_free.
char *copy(const std::string &text) { return McMem_strdup(text.c_str(), __FILE__, __LINE__); }

struct Parts {
  std::string scheme, host, path;
  long port = 0;
  bool hasScheme = false;
};

// Splits "scheme://host[:port][/path]" or a bare path. False for a bad port.
bool split(const std::string &address, Parts *out) {
  const size_t marker = address.find("://");
  std::string rest = address;
  if (marker != std::string::npos && marker > 0 &&
      address.find_first_of("/?#") > marker) {  // a '/' before "://" makes it a path
    out->hasScheme = true;
    for (size_t i = 0; i < marker; ++i) out->scheme += static_cast<char>(lower(static_cast<unsigned char>(address[i])));
    rest = address.substr(marker + 3);
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    out->path = slash == std::string::npos ? "/" : rest.substr(slash);
    // The last colon starts the port unless a ']' follows it, which means the colon lies inside a
    // bracketed address: "[::1]" stays whole as the host, while "[::1]:80" splits into "[::1]" and
    // 80.
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
      const std::string digits = authority.substr(colon + 1);
      authority.resize(colon);
      if (!digits.empty()) {
        // At most five digits keep strtol well within long; "99999" gets past this test and fails
        // the range test below. A sign or a space fails here, while an empty port, as in "host:",
        // is accepted and leaves port 0.
        if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        out->port = std::strtol(digits.c_str(), nullptr, 10);
        if (out->port > 65535) return false;
      }
    }
    out->host = authority;
    return true;
  }
  out->path = rest;
  return true;
}

}  // namespace

extern "C" {

// Codes in neither group, zero and negative ones included, count as 4 bytes, which
// sdk_pixelFormat_toCairo then turns into ARGB32.
int sdk_pixelFormat_bytesPerPixel(int code) {
  if ((code >= 1 && code <= 4) || code == 10 || code == 30) return 1;
  if (code >= 11 && code <= 29) return 2;
  return 4;
}

int sdk_pixelFormat_toCairo(int code) {
  switch (sdk_pixelFormat_bytesPerPixel(code)) {
    case 1:
      return SDK_CAIRO_FORMAT_A8;
    case 2:
      return SDK_CAIRO_FORMAT_RGB16_565;
    default:
      return SDK_CAIRO_FORMAT_ARGB32;
  }
}

char *sdk_stristr(const char *text, const char *pattern) {
  if (!text || !pattern) return nullptr;
  const size_t textLength = std::strlen(text);
  const size_t patternLength = std::strlen(pattern);
  if (patternLength > textLength) return nullptr;
  // An empty pattern matches on the first pass, so text itself is returned. The loop bound keeps
  // text[at + i] inside the string.
  for (size_t at = 0; at + patternLength <= textLength; ++at) {
    size_t i = 0;
    while (i < patternLength &&
           lower(static_cast<unsigned char>(text[at + i])) == lower(static_cast<unsigned char>(pattern[i])))
      ++i;
    if (i == patternLength) return const_cast<char *>(text + at);
  }
  return nullptr;
}

// Edits the caller's buffer in place. Flag 1 drops blanks everywhere, other values strip just the
// two ends: " a b " becomes "ab" or "a b".
char *sdk_util_trimBlanks(char *text, int flag) {
  if (!text) return nullptr;
  char *out = text;
  if (flag == 1) {
    for (const char *in = text; *in; ++in)
      if (!isBlank(*in)) *out++ = *in;
    *out = '\0';
    return text;
  }
  const char *start = text;
  while (*start && isBlank(*start)) ++start;
  size_t length = std::strlen(start);
  while (length > 0 && isBlank(start[length - 1])) --length;
  // The two ranges overlap when leading blanks were skipped, so this has to be memmove. The length
  // leaves out the terminator, which is written next.
  std::memmove(text, start, length);
  text[length] = '\0';
  return text;
}

URL *URL_new(const char *address, const char *base) {
  if (!address) return nullptr;
  Parts parts;
  if (!split(address, &parts)) return nullptr;
  if (!parts.hasScheme && base) {
    Parts baseParts;
    if (split(base, &baseParts) && baseParts.hasScheme) {
      std::string path = parts.path;
      if (path.empty()) {
        path = baseParts.path;
      } else if (path[0] != '/') {
        const size_t slash = baseParts.path.rfind('/');
        std::string joined(baseParts.path, 0, slash == std::string::npos ? 0 : slash + 1);
        joined.append(path);
        path.swap(joined);
      }
      baseParts.path = path;
      parts = baseParts;
    }
  }
  if (parts.path.empty()) parts.path.push_back('/');
  auto *url = static_cast<URL *>(McMem_calloc(1, sizeof(URL), __FILE__, __LINE__));
  if (!url) return nullptr;
  url->scheme = copy(parts.scheme);
  url->host = copy(parts.host);
  url->path = copy(parts.path);
  // The cast loses nothing, since split refuses ports above 65535; 0 also results when the address
  // names no port.
  url->port = static_cast<uint16_t>(parts.port);
  if (!url->scheme || !url->host || !url->path) {
    URL_delete(url);
    return nullptr;
  }
  return url;
}

void URL_delete(URL *url) {
  if (!url) return;
  McMem_free(url->scheme, __FILE__, __LINE__);
  McMem_free(url->host, __FILE__, __LINE__);
  McMem_free(url->path, __FILE__, __LINE__);
  McMem_free(url, __FILE__, __LINE__);
}

}  // extern "C"
