// Charset converter objects for "gbk", "UTF-8" and "big5".
#include <cstdio>
#include <cstring>

#include "codepage/code_tables.h"
#include "codepage/converters.h"
#include "mc_mem.h"
#include "text/utf8_sequence.h"

namespace sdk_codepage {
namespace {

// Common frame of a conversion: checks the arguments and keeps the counts.
struct Run {
  int cap;
  int n;
  int written = 0;
  int consumed = 0;
};

bool badArgs(const void *out, const int *outLength, const void *in, const int *inCount) {
  return !outLength || !inCount || *outLength < 0 || *inCount < 0 || (!in && *inCount > 0) ||
         (!out && *outLength > 0);
}

int finish(const Run &r, int *outLength, int *inCount) {
  *outLength = r.written;
  *inCount = r.consumed;
  return r.consumed == r.n ? 1 : 0;
}

int rejectArgs(int *outLength, int *inCount) {
  if (outLength) *outLength = 0;
  if (inCount) *inCount = 0;
  return 0;
}

// ---- GBK ----

// Encodes units one by one with put(unit, out) -> bytes written, which never writes more
// than MaxLen bytes. A unit whose bytes do not all fit stops the run, unconsumed.
template <int MaxLen, typename Put>
int encodeUnits(char *out, int *outLength, const uint16_t *in, int *inCount, Put put) {
  if (badArgs(out, outLength, in, inCount)) return rejectArgs(outLength, inCount);
  Run r{*outLength, *inCount};
  auto *o = reinterpret_cast<unsigned char *>(out);
  unsigned char buf[MaxLen];
  for (; r.consumed < r.n; ++r.consumed) {
    if (r.cap - r.written >= MaxLen) {  // room for any unit: write in place
      r.written += put(in[r.consumed], o + r.written);
      continue;
    }
    const int len = put(in[r.consumed], buf);
    if (len > r.cap - r.written) break;
    std::memcpy(o + r.written, buf, static_cast<size_t>(len));
    r.written += len;
  }
  return finish(r, outLength, inCount);
}

// Writes a code of an encoder table: two bytes, high first, or one below 0x100.
int putCode(uint16_t code, unsigned char *o) {
  if (code < 0x100) {
    o[0] = static_cast<unsigned char>(code);
    return 1;
  }
  o[0] = static_cast<unsigned char>(code >> 8);
  o[1] = static_cast<unsigned char>(code & 0xFF);
  return 2;
}

// ---- GBK ----

// The longest unencodable form: "%26%23" 65535 "%3B".
constexpr int kGbkMaxBytes = 14;

int gbkFromUnicode(SdkCharsetConverter *, char *out, int *outLength, const uint16_t *in, int *inCount,
                   int mode) {
  return encodeUnits<kGbkMaxBytes>(out, outLength, in, inCount, [mode](uint16_t u, unsigned char *o) {
    if (u < 0x80) return putCode(u, o);
    if (const uint16_t code = gbkEncode(u)) return putCode(code, o);  // 0x80 for the euro sign
    if (mode == SDK_UCNV_UNENCODABLE_NCR || mode == SDK_UCNV_UNENCODABLE_URL_NCR) {
      char text[kGbkMaxBytes + 1];  // formatted aside: the terminator must not reach `o`
      const int n = mode == SDK_UCNV_UNENCODABLE_NCR ? std::snprintf(text, sizeof text, "&#%u;", unsigned{u})
                                                     : std::snprintf(text, sizeof text, "%%26%%23%u%%3B", unsigned{u});
      std::memcpy(o, text, static_cast<size_t>(n));
      return n;
    }
    o[0] = '?';
    return 1;
  });
}

int gbkToUnicode(SdkCharsetConverter *, uint16_t *out, int *outLength, const char *in, int *inLength) {
  if (badArgs(out, outLength, in, inLength)) return rejectArgs(outLength, inLength);
  Run r{*outLength, *inLength};
  const auto *p = reinterpret_cast<const unsigned char *>(in);
  while (r.consumed < r.n) {
    const unsigned char b = p[r.consumed];
    if (b < 0x80) {
      if (r.written == r.cap) break;
      out[r.written++] = b;
      ++r.consumed;
      continue;
    }
    uint16_t units[2];
    int count = 1;
    int used = 1;
    if (b == 0x80) {
      units[0] = 0x20AC;
    } else if (b == 0xFF) {
      units[0] = '?';
    } else {
      if (r.consumed + 1 == r.n) break;  // the trail byte comes with the next input
      const unsigned char t = p[r.consumed + 1];
      used = 2;
      if (t >= 0x40 && t <= 0xFE && t != 0x7F) {
        const uint16_t u = gbkDecodePair(b, t);
        units[0] = u ? u : '?';
      } else {
        // No trail: a '?' for the lead byte, and an ASCII byte after it is kept as itself.
        units[0] = '?';
        if (t < 0x80) units[count++] = t;
      }
    }
    if (count > r.cap - r.written) break;
    for (int k = 0; k < count; ++k) out[r.written++] = units[k];
    r.consumed += used;
  }
  return finish(r, outLength, inLength);
}

// ---- Big5 ----

int big5FromUnicode(SdkCharsetConverter *, char *out, int *outLength, const uint16_t *in, int *inCount,
                    int /*mode*/) {
  return encodeUnits<2>(out, outLength, in, inCount, [](uint16_t u, unsigned char *o) {
    if (u <= 0x80) return putCode(u, o);
    // The private-use U+E781 stands for U+80C6.
    if (const uint16_t code = big5Encode(u == 0xE781 ? 0x80C6 : u); code >= 0x100) return putCode(code, o);
    o[0] = '?';  // never two zero bytes, which would end the text early
    return 1;
  });
}

int big5ToUnicode(SdkCharsetConverter *, uint16_t *out, int *outLength, const char *in, int *inLength) {
  if (badArgs(out, outLength, in, inLength)) return rejectArgs(outLength, inLength);
  Run r{*outLength, *inLength};
  const auto *p = reinterpret_cast<const unsigned char *>(in);
  while (r.consumed < r.n) {
    const unsigned char b = p[r.consumed];
    if (b < 0x81) {
      if (r.written == r.cap) break;
      out[r.written++] = b;
      ++r.consumed;
      continue;
    }
    if (b < kBig5LeadFirst || b > kBig5LeadLast) {  // a lead byte Big5 does not use: dropped
      ++r.consumed;
      continue;
    }
    if (r.consumed + 1 == r.n) break;  // the trail byte comes with the next input
    const unsigned char t = p[r.consumed + 1];
    if (big5TrailIndex(t) < 0) {  // the lead byte is dropped and the trail read on its own
      ++r.consumed;
      continue;
    }
    const uint16_t u = big5DecodePair(b, t);
    if (u) {  // a pair without a character writes nothing
      if (r.written == r.cap) break;
      out[r.written++] = u;
    }
    r.consumed += 2;
  }
  return finish(r, outLength, inLength);
}

// ---- UTF-8 ----

int utf8FromUnicode(SdkCharsetConverter *, char *out, int *outLength, const uint16_t *in, int *inCount,
                    int /*mode*/) {
  return encodeUnits<3>(out, outLength, in, inCount, [](uint16_t u, unsigned char *o) { return putUtf8(o, u); });
}

int utf8ToUnicode(SdkCharsetConverter *cnv, uint16_t *out, int *outLength, const char *in, int *inLength) {
  if (!cnv || badArgs(out, outLength, in, inLength)) return rejectArgs(outLength, inLength);
  auto *st = reinterpret_cast<Utf8Converter *>(cnv);
  Run r{*outLength, *inLength};
  const auto *p = reinterpret_cast<const unsigned char *>(in);

  // Looks at the sequence whose first `have` bytes are in `seq` and whose further bytes
  // start at input index `j`. Returns false when the output is full.
  auto complete = [&](unsigned char seq[3], int have, int j) {
    const int need = seq[0] >= 0xE0 ? 3 : 2;
    while (have < need && j < r.n && isUtf8Continuation(p[j])) seq[have++] = p[j++];
    if (have < need && j == r.n) {  // the input ends inside the sequence: keep it
      st->kept = have;
      std::memcpy(st->bytes, seq, static_cast<size_t>(have));
      r.consumed = j;
      return true;
    }
    if (r.written == r.cap) return false;
    // A complete sequence gives its unit; a broken one a space, and the byte that broke
    // it is read afresh.
    out[r.written++] = have == need ? static_cast<uint16_t>(sdk_text::utf8SequenceValue(seq, need)) : 0x20;
    st->kept = 0;
    r.consumed = j;
    return true;
  };

  if (st->kept > 0 && r.n > 0) {
    unsigned char seq[3] = {st->bytes[0], st->bytes[1], 0};
    if (!complete(seq, st->kept, 0)) return finish(r, outLength, inLength);
  }
  while (r.consumed < r.n) {
    const unsigned char c = p[r.consumed];
    if (c >= 0xC0 && c <= 0xEF) {
      unsigned char seq[3] = {c, 0, 0};
      if (!complete(seq, 1, r.consumed + 1)) break;
      continue;
    }
    if (r.written == r.cap) break;
    out[r.written++] = c < 0x80 ? c : 0x20;  // stray continuation bytes and 0xF0-0xFF: space
    ++r.consumed;
  }
  return finish(r, outLength, inLength);
}

void closeConverter(SdkCharsetConverter *cnv) {
  if (cnv) MC_FREE(cnv);
}

constexpr const char *kNames[] = {"gbk", "UTF-8", "big5"};
constexpr const char *kGbkAliases[] = {"gb2312",          "chinese",     "CN-GB",    "csGB2312",
                                       "csGB231280",      "csISO58GB231280", "GB_2312-80", "GB231280",
                                       "GB2312-80",       "iso-ir-58"};
constexpr const char *kUtf8Aliases[] = {"unicode-1-1-utf-8", "unicode-2-0-utf-8", "x-unicode-2-0-utf-8"};
constexpr const char *kBig5Aliases[] = {"BIG-5"};

int copyNames(const char *const *from, int count, const char **to, int capacity) {
  if (to)
    for (int i = 0; i < count && i < capacity; ++i) to[i] = from[i];
  return count;
}

}  // namespace

const SdkCharsetConverterOps kGbkOps = {gbkFromUnicode, gbkToUnicode, closeConverter};
const SdkCharsetConverterOps kBig5Ops = {big5FromUnicode, big5ToUnicode, closeConverter};
const SdkCharsetConverterOps kUtf8Ops = {utf8FromUnicode, utf8ToUnicode, closeConverter};

}  // namespace sdk_codepage

using namespace sdk_codepage;

extern "C" SdkCharsetConverter *sdk_ucnv_open(const char *name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "UTF-8") == 0) {
    auto *c = static_cast<Utf8Converter *>(MC_CALLOC(1, sizeof(Utf8Converter)));
    if (c) c->base.ops = &kUtf8Ops;
    return c ? &c->base : nullptr;
  }
  const SdkCharsetConverterOps *ops = std::strcmp(name, "gbk") == 0    ? &kGbkOps
                                      : std::strcmp(name, "big5") == 0 ? &kBig5Ops
                                                                       : nullptr;
  if (!ops) return nullptr;
  auto *c = static_cast<SdkCharsetConverter *>(MC_CALLOC(1, sizeof(SdkCharsetConverter)));
  if (c) c->ops = ops;
  return c;
}

extern "C" int sdk_ucnv_get_available_names(const char **names, int capacity) {
  return copyNames(kNames, 3, names, capacity);
}

extern "C" int sdk_ucnv_listNames(const char **names, int capacity) {
  return sdk_ucnv_get_available_names(names, capacity);
}

extern "C" int sdk_ucnv_get_aliases(const char *name, const char **aliases, int capacity) {
  if (!name) return 0;
  if (std::strcmp(name, "gbk") == 0) return copyNames(kGbkAliases, 10, aliases, capacity);
  if (std::strcmp(name, "UTF-8") == 0) return copyNames(kUtf8Aliases, 3, aliases, capacity);
  if (std::strcmp(name, "big5") == 0) return copyNames(kBig5Aliases, 1, aliases, capacity);
  return 0;
}

extern "C" int sdk_ucnv_listAliases(const char *name, const char **aliases, int capacity) {
  return sdk_ucnv_get_aliases(name, aliases, capacity);
}

extern "C" char *sdk_itoa(int value, char *buffer, int radix) {
  if (!buffer) return nullptr;
  if (radix < 2 || radix > 36) {
    buffer[0] = '\0';
    return buffer;
  }
  char digits[40];
  int n = 0;
  const bool negative = radix == 10 && value < 0;
  // Radix 10 writes the magnitude after a '-'; other radixes write the two's complement bits.
  uint32_t v = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % static_cast<uint32_t>(radix)];
    v /= static_cast<uint32_t>(radix);
  } while (v);
  char *o = buffer;
  if (negative) *o++ = '-';
  while (n) *o++ = digits[--n];
  *o = '\0';
  return buffer;
}
