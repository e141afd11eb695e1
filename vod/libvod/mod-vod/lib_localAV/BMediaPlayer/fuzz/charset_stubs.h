// The charset converters of the SDK for the fuzz targets that run the ID3v2 walk, reduced to
// bounded copies (the walk's own bounds are the subject there). Included by one source of a
// target.
#pragma once

#include "sdk_codepage.h"
#include "sdk_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A copy of at most `bytes` bytes, as the converters hand out theirs (freed by McMem_free).
char *copyOf(const void *text, size_t bytes) {
  auto *out = static_cast<char *>(std::malloc(bytes + 1));
  if (!out) return nullptr;
  std::memcpy(out, text, bytes);
  out[bytes] = '\0';
  return out;
}

}  // namespace

extern "C" {

int sdk_is_utf8(const char *text, int length) {
  for (int i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return 0;
  return 1;
}
char *sdk_utf8_to_gb_dup(const char *utf8) { return utf8 ? copyOf(utf8, std::strlen(utf8)) : nullptr; }
char *sdk_unicode_to_gb_dup(const uint16_t *text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  std::string narrow;
  for (size_t i = 0; i < n; ++i) narrow += static_cast<char>(text[i] & 0x7F ? text[i] & 0x7F : '?');
  return copyOf(narrow.data(), narrow.size());
}

}  // extern "C"
