// Trimming, cutting, charset tests, the UTF-8 decoder and small helpers of the SDK library.
#include <cstring>

#include "sdk_digest.h"
#include "sdk_print.h"
#include "sdk_text.h"
#include "text/utf8_sequence.h"

using sdk_text::utf8LeadLength;
using sdk_text::utf8SequenceValue;

namespace {

inline bool isTrimmed(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
inline bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

extern "C" char *sdk_str_trim(char *text) {
  if (!text || !*text) return text;
  const size_t len = std::strlen(text);
  size_t start = 0;
  while (start < len && isTrimmed(static_cast<unsigned char>(text[start]))) ++start;
  size_t end = len;
  while (end > start && isTrimmed(static_cast<unsigned char>(text[end - 1]))) --end;
  std::memmove(text, text + start, end - start);
  text[end - start] = '\0';
  return text;
}

extern "C" int sdk_str_sub(char *dest, const char *source, int start, int count) {
  if (!dest || !source || !*source || start < 0 || count <= 0) return 0;
  const size_t len = std::strlen(source);
  if (static_cast<size_t>(start) > len) return 0;
  size_t n = len - static_cast<size_t>(start);
  if (n > static_cast<size_t>(count)) n = static_cast<size_t>(count);
  std::memmove(dest, source + start, n);
  dest[n] = '\0';
  return 1;
}

// Two-byte sequences (0xC2-0xDF) are accepted: callers test file and channel names with
// this before converting them, and those are mostly two-byte Latin text.
extern "C" int sdk_is_utf8(const char *text, int length) {
  if (length <= 0) return 1;
  if (!text) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  int i = 0;
  while (i < length) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const int n = p[i] == 0xFD ? 0 : utf8LeadLength(p[i]);  // 0xFC alone leads six bytes
    if (n == 0 || n > length - i) return 0;
    for (int k = 1; k < n; ++k)
      if (!isContinuation(p[i + k])) return 0;
    i += n;
  }
  return 1;
}

extern "C" int sdk_is_gb2312(const char *text, int length) {
  if (length <= 0) return 1;
  if (!text) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  int i = 0;
  while (i < length) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (i + 1 == length) return lead >= 0x81 && lead <= 0xFE;
    const unsigned char trail = p[i + 1];
    // The GBK rule covers the GB2312 area (0xA1-0xA9, 0xB0-0xF7 by 0xA1-0xFE) as well.
    if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE || trail == 0x7F) return 0;
    i += 2;
  }
  return 1;
}

extern "C" int sdk_utf8_decode(uint16_t *dest, const char *source, int length) {
  if (!dest) return 0;
  int n = 0;
  if (source && length > 0) {
    const auto *p = reinterpret_cast<const unsigned char *>(source);
    int i = 0;
    while (i < length) {
      const unsigned char c = p[i];
      const int len = utf8LeadLength(c);
      if (len == 0) {
        dest[n++] = c;
        ++i;
        continue;
      }
      if (len > length - i) break;  // a cut-off last sequence is dropped
      dest[n++] = static_cast<uint16_t>(utf8SequenceValue(p + i, len) & 0xFFFF);
      i += len;
    }
  }
  dest[n] = 0;
  return n;
}

extern "C" int sdk_utf8_decode_str(uint16_t *dest, const char *source) {
  return sdk_utf8_decode(dest, source, source ? static_cast<int>(std::strlen(source)) : 0);
}

extern "C" void sdk_md5_hex_string(char *dest, const char *text) {
  if (!dest) return;
  if (!text) {
    dest[0] = '\0';
    return;
  }
  sdk_md5_hex(dest, text, static_cast<unsigned>(std::strlen(text)));
}

extern "C" void sdk_memmove(void *dest, const void *source, size_t count, const char *file, int line) {
  if (!dest || !source) {
    SDK_LOG("debug-libsdk-level", 7, "sdk_memmove in file %s line:%d error.\n", file ? file : "", line);
    return;
  }
  std::memmove(dest, source, count);
}

extern "C" int sdk_toupper(int code) { return (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code; }
extern "C" int sdk_tolower(int code) { return (code >= 'A' && code <= 'Z') ? code - 'A' + 'a' : code; }
