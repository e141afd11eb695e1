// Direct conversions between GB2312/GBK, UTF-16 and UTF-8 over the GBK code tables.
#include <cstring>
#include <string>

#include "codepage/code_tables.h"
#include "codepage/converters.h"
#include "mc_mem.h"
#include "sdk_codepage.h"
#include "sdk_print.h"
#include "sdk_text.h"
#include "text/utf8_sequence.h"

using namespace sdk_codepage;
using sdk_text::utf8LeadLength;
using sdk_text::utf8SequenceValue;

namespace {

constexpr unsigned kSubstitute = 0xA1A1;  // the GB2312 ideographic space

// The ranges whose code points GBK lacks become the ideographic space; others become '?'
// in strings (and come back unchanged from sdk_unicode_to_gb_char).
bool substitutedRange(uint32_t cp) { return (cp >= 0x2000 && cp <= 0x9FFF) || (cp >= 0xE000 && cp <= 0xFFFF); }

bool gb2312Area(unsigned lead, unsigned trail) {
  return ((lead >= 0xA1 && lead <= 0xA9) || (lead >= 0xB0 && lead <= 0xF7)) && trail >= 0xA1 && trail <= 0xFE;
}

// Writes a code point in GB: ASCII as one byte, a GBK character as its code, else the
// substitute or '?'. Never writes a zero byte for anything but U+0000. Returns the count.
int putGb(unsigned char *o, uint32_t cp) {
  if (cp < 0x80) {
    o[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  const uint16_t code = gbkEncode(cp);
  if (code >= 0x100) {
    o[0] = static_cast<unsigned char>(code >> 8);
    o[1] = static_cast<unsigned char>(code & 0xFF);
    return 2;
  }
  if (code != 0) {  // the euro sign's single byte 0x80
    o[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (substitutedRange(cp)) {
    o[0] = o[1] = static_cast<unsigned char>(kSubstitute & 0xFF);
    return 2;
  }
  o[0] = '?';
  return 1;
}

template <typename Unit>
int unitsToGb(char *out, int count, Unit unitAt) {
  auto *o = reinterpret_cast<unsigned char *>(out);
  int n = 0;
  for (int i = 0; i < count; ++i) n += putGb(o + n, unitAt(i));
  o[n] = 0;
  return n;
}

uint16_t *allocUnits(size_t count) { return static_cast<uint16_t *>(MC_CALLOC(count, sizeof(uint16_t))); }

int strlen16(const uint16_t *s) {
  int n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

// GBK bytes to UTF-8 through the converters, with `capacity` bytes of output room. The
// text goes through UTF-16 in pieces, so no buffer of the whole text is needed.
int gbToUtf8(char *out, const char *gbk, int length, int capacity) {
  if (!out || !gbk || length <= 0 || capacity <= 0) return 0;
  SdkCharsetConverter gbkCnv{&kGbkOps};
  Utf8Converter utf8Cnv{{&kUtf8Ops}, 0, {0, 0}};
  uint16_t units[2048];
  int in = 0, written = 0;
  while (in < length) {
    int unitCount = static_cast<int>(sizeof units / sizeof units[0]);
    int inLength = length - in;
    kGbkOps.toUnicode(&gbkCnv, units, &unitCount, gbk + in, &inLength);
    if (inLength == 0) break;  // only a lead byte without its trail is left
    in += inLength;
    int room = capacity - written;
    const int all = unitCount;
    kUtf8Ops.fromUnicode(&utf8Cnv.base, out + written, &room, units, &unitCount, 0);
    written += room;
    if (unitCount < all) break;  // the output room is full
  }
  return written;
}

}  // namespace

// ---- Unicode to GB ----

extern "C" unsigned int sdk_unicode_to_gb_char(unsigned int code) {
  if (code < 0x80) return code;
  if (const uint16_t gb = gbkEncode(code)) return gb;
  return substitutedRange(code) ? kSubstitute : code;
}

extern "C" int sdk_unicode_to_gb(char *out, const uint16_t *units, int length) {
  if (!out) return 0;
  if (!units || length < 2) {
    out[0] = '\0';
    return 0;
  }
  return unitsToGb(out, length / 2, [units](int i) { return uint32_t{units[i]}; });
}

extern "C" int sdk_unicode_be_to_gb(char *out, const void *bytes, int length) {
  if (!out) return 0;
  const auto *p = static_cast<const unsigned char *>(bytes);
  if (!p || length < 2) {
    out[0] = '\0';
    return 0;
  }
  return unitsToGb(out, length / 2, [p](int i) { return uint32_t(p[2 * i]) << 8 | p[2 * i + 1]; });
}

extern "C" int sdk_ucs2_to_gb(char *out, const void *bytes, int length) {
  return sdk_unicode_be_to_gb(out, bytes, length);
}

extern "C" int sdk_unicode_strlen(const uint16_t *text) { return strlen16(text); }

extern "C" char *sdk_unicode_to_gb_dup(const uint16_t *text) {
  if (!text) return nullptr;
  const int n = strlen16(text);
  std::string buf(static_cast<size_t>(n) * 2 + 1, '\0');
  unitsToGb(buf.data(), n, [text](int i) { return uint32_t{text[i]}; });
  return MC_STRDUP(buf.c_str());
}

// ---- GB to Unicode ----

extern "C" unsigned int sdk_gb_to_unicode_char(unsigned int code) {
  const unsigned lead = code >> 8, trail = code & 0xFF;
  if (code > 0xFFFF || lead < 0xA1 || lead > 0xFE || trail < 0xA1 || trail > 0xFE) return code;
  const uint16_t u = gbkDecodePair(lead, trail);
  return u ? u : code;
}

extern "C" int sdk_gbk_to_unicode(uint16_t *out, const char *bytes, int length) {
  if (!out) return 0;
  int n = 0;
  if (bytes && length > 0) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    int i = 0;
    while (i < length) {
      const unsigned b = p[i];
      if (b == 0x80) {  // the euro sign's single byte, as the "gbk" converter reads it
        out[n++] = 0x20AC;
        ++i;
        continue;
      }
      const unsigned t = i + 1 < length ? p[i + 1] : 0;
      if (b < 0x81 || b > 0xFE || t < 0x40 || t > 0xFE || t == 0x7F) {
        out[n++] = static_cast<uint16_t>(b);  // a byte that starts no pair stands for itself
        ++i;
        continue;
      }
      uint16_t u = gbkDecodePair(b, t);
      if (!u) {
        // A pair GBK has no character for gives its own code.
        if (!gb2312Area(b, t)) {
          sdk_printf("assert failed! \n");
          sdk_printf("error\n");
        }
        u = static_cast<uint16_t>(b << 8 | t);
      }
      out[n++] = u;
      i += 2;
    }
  }
  out[n] = 0;
  return n;
}

extern "C" int sdk_gb_to_unicode(uint16_t *out, const char *bytes, int length) {
  return sdk_gbk_to_unicode(out, bytes, length);
}

extern "C" uint16_t *sdk_gbk_to_unicode_dup(const char *bytes, int length) {
  if ((!bytes && length > 0) || length < 0) return nullptr;
  uint16_t *out = allocUnits(static_cast<size_t>(length) + 1);
  if (out) sdk_gbk_to_unicode(out, bytes, length);
  return out;
}

extern "C" uint16_t *sdk_gbToUnicode(const char *bytes, int length) { return sdk_gbk_to_unicode_dup(bytes, length); }

extern "C" uint16_t *sdk_gbk_string_to_unicode_dup(const char *text) {
  if (!text) return nullptr;
  return sdk_gbk_to_unicode_dup(text, static_cast<int>(std::strlen(text)));
}

// ---- UTF-8 and GB ----

extern "C" int sdk_utf8_to_gb(char *out, const char *utf8, int length) {
  if (!out || !utf8 || length <= 0) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(utf8);
  auto *o = reinterpret_cast<unsigned char *>(out);
  int i = 0, n = 0;
  while (i < length) {
    const unsigned char c = p[i];
    const int len = utf8LeadLength(c);
    if (len == 0) {
      o[n++] = c;
      ++i;
      continue;
    }
    if (len > length - i) break;
    if (len >= 4) {
      // Characters beyond U+FFFF, which GB cannot hold.
      o[n++] = kSubstitute >> 8;
      o[n++] = kSubstitute & 0xFF;
    } else {
      n += putGb(o + n, utf8SequenceValue(p + i, len));
    }
    i += len;
  }
  return n;
}

extern "C" char *sdk_utf8_to_gb_dup(const char *utf8) {
  if (!utf8) return nullptr;
  const size_t len = std::strlen(utf8);
  auto *out = static_cast<char *>(MC_MALLOC(len + 1));
  if (!out) return nullptr;
  out[sdk_utf8_to_gb(out, utf8, static_cast<int>(len))] = '\0';
  return out;
}

extern "C" int sdk_gb_to_utf8(char *out, const char *gbk, int length) {
  return gbToUtf8(out, gbk, length, (length + 1) / 2 * 3);
}

extern "C" char *sdk_gb_to_utf8_dup(const char *gbk) {
  if (!gbk) return nullptr;
  const size_t len = std::strlen(gbk);
  auto *out = static_cast<char *>(MC_MALLOC(len * 3 + 1));
  if (!out) return nullptr;
  out[gbToUtf8(out, gbk, static_cast<int>(len), static_cast<int>(len * 3))] = '\0';
  return out;
}

// ---- UTF-16 and UTF-8 ----

extern "C" uint16_t *sdk_utf8_to_unicode_dup(const char *utf8) {
  if (!utf8) return nullptr;
  const size_t len = std::strlen(utf8);
  uint16_t *out = allocUnits(len + 1);
  if (out) sdk_utf8_decode(out, utf8, static_cast<int>(len));
  return out;
}

extern "C" int sdk_unicode_to_utf8(char *out, const uint16_t *units, int count) {
  if (!out) return 0;
  int n = 0;
  auto *o = reinterpret_cast<unsigned char *>(out);
  if (units)
    for (int i = 0; i < count; ++i) n += putUtf8(o + n, units[i]);
  o[n] = 0;
  return n;
}

extern "C" char *sdk_unicode_to_utf8_dup(const uint16_t *text) {
  if (!text) return nullptr;
  const int n = strlen16(text);
  auto *out = static_cast<char *>(MC_MALLOC(static_cast<size_t>(n) * 3 + 1));
  if (out) sdk_unicode_to_utf8(out, text, n);
  return out;
}
