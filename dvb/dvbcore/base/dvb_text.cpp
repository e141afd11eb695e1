// DVB text to UTF-8 and the GBK substring search (see dvb_text.h).
//
// The conversion works through stack buffers in pieces, so it allocates nothing and writes
// the destination only up to its size. GBK goes through the SDK's "gbk" and "UTF-8"
// converters (sdk_gb_to_utf8), UCS-2 through the SDK's GB tables first (sdk_ucs2_to_gb); the
// ISO 8859 parts are decoded through tables that the C library's iconv fills once per part.
#include "dvb_text.h"

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "dvbc_log.h"
#include "sdk_codepage.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// The destination: at most `room` bytes, always cut on a UTF-8 character boundary.
struct Sink {
  char *dst;
  int room;
  int n = 0;
  bool full = false;

  // Appends well-formed UTF-8; false once the destination is full.
  bool put(const char *bytes, int count) {
    if (full) return false;
    if (count <= room - n) {
      std::memcpy(dst + n, bytes, static_cast<size_t>(count));
      n += count;
      return true;
    }
    int k = room - n;
    while (k > 0 && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80) --k;
    std::memcpy(dst + n, bytes, static_cast<size_t>(k));
    n += k;
    full = true;
    return false;
  }

  bool putCodePoint(uint32_t cp) {
    char b[4];
    int len;
    if (cp < 0x80) {
      b[0] = static_cast<char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      b[0] = static_cast<char>(0xC0 | (cp >> 6));
      b[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      b[0] = static_cast<char>(0xE0 | (cp >> 12));
      b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      b[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      b[0] = static_cast<char>(0xF0 | (cp >> 18));
      b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      b[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    return put(b, len);
  }
};

bool gbkLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// GBK to UTF-8 in pieces that never split a two-byte character. The converter's output room
// is 1.5 bytes per input byte, which every GBK character fits except the single byte 0x80
// (the euro sign, three bytes of UTF-8): that byte is written here. A lead byte at the very
// end has no trail and is dropped, as the converter drops it.
void gbkToSink(Sink &sink, const unsigned char *p, int len) {
  constexpr int kPiece = 512;
  char out[(kPiece + 2) / 2 * 3 + 8];
  int i = 0;
  while (i < len && !sink.full) {
    if (p[i] == 0x80) {
      if (!sink.put("\xE2\x82\xAC", 3)) return;
      ++i;
      continue;
    }
    int e = i;
    while (e < len && e - i < kPiece && p[e] != 0x80) e += gbkLead(p[e]) ? 2 : 1;
    if (e > len) e = len;
    const int written = sdk_gb_to_utf8(out, reinterpret_cast<const char *>(p + i), e - i);
    sink.put(out, written);
    i = e;
  }
}

// UCS-2 big-endian to GB (the SDK's tables), then GB to UTF-8; an odd last byte is ignored.
void ucs2ToSink(Sink &sink, const unsigned char *p, int len) {
  constexpr int kUnits = 256;
  char gb[kUnits * 2 + 1];
  const int units = len / 2;
  for (int u = 0; u < units && !sink.full; u += kUnits) {
    const int count = units - u < kUnits ? units - u : kUnits;
    const int n = sdk_ucs2_to_gb(gb, p + 2 * u, count * 2);
    gbkToSink(sink, reinterpret_cast<const unsigned char *>(gb), n);
  }
}

// The length of the well-formed UTF-8 sequence at p (1 to 4), 0 for an ill-formed one, or
// -1 when the text ends inside a sequence that is well-formed so far. `*bad` receives the
// bytes that one U+FFFD replaces (the maximal valid prefix, at least 1).
int utf8Sequence(const unsigned char *p, int avail, int *bad) {
  const unsigned char c = p[0];
  *bad = 1;
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < need; ++k) {
    if (k >= avail) return -1;
    const unsigned char b = p[k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      *bad = k;
      return 0;
    }
  }
  return need;
}

void utf8ToSink(Sink &sink, const unsigned char *p, int len) {
  int i = 0;
  while (i < len && !sink.full) {
    // Runs of well-formed text go across in one piece.
    int j = i, bad = 1, seq = 0;
    while (j < len && (seq = utf8Sequence(p + j, len - j, &bad)) > 0) j += seq;
    if (j > i && !sink.put(reinterpret_cast<const char *>(p + i), j - i)) return;
    if (j >= len || seq < 0) return;  // the end, or a sequence cut off by it: dropped
    if (!sink.putCodePoint(kReplacement)) return;
    i = j + bad;
  }
}

// ISO 8859 part n: the code points of bytes 0xA0-0xFF, 0 where the part has no character.
struct IsoTable {
  std::once_flag once;
  bool usable = false;
  uint16_t high[96] = {};
};
IsoTable g_iso[16];

bool isoPartKnown(int part) { return part >= 1 && part <= 15 && part != 12; }

const IsoTable *isoTable(int part) {
  if (!isoPartKnown(part)) return nullptr;
  IsoTable &t = g_iso[part];
  std::call_once(t.once, [&t, part] {
    char name[16];
    std::snprintf(name, sizeof name, "ISO-8859-%d", part);
    iconv_t cd = iconv_open("UCS-4BE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (int b = 0xA0; b <= 0xFF; ++b) {
      char in[1] = {static_cast<char>(b)};
      unsigned char out[4] = {};
      char *ip = in, *op = reinterpret_cast<char *>(out);
      size_t il = 1, ol = 4;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 0)
        t.high[b - 0xA0] = static_cast<uint16_t>(out[2] << 8 | out[3]);
    }
    iconv_close(cd);
    t.usable = true;
  });
  return t.usable ? &t : nullptr;
}

void isoToSink(Sink &sink, int part, const unsigned char *p, int len) {
  const IsoTable *table = isoTable(part);
  if (!table) {
    DVBC_LOG("[DVBCORE][MANUALSEARCH] unknown ISO 8859 table %d, text dropped\n", part);
    return;
  }
  int i = 0;
  while (i < len && !sink.full) {
    int j = i;
    while (j < len && p[j] < 0x80) ++j;
    if (j > i && !sink.put(reinterpret_cast<const char *>(p + i), j - i)) return;
    if (j >= len) return;
    const unsigned char b = p[j];
    const uint32_t cp = b < 0xA0 ? b : table->high[b - 0xA0];
    if (!sink.putCodePoint(cp ? cp : kReplacement)) return;
    i = j + 1;
  }
}

}  // namespace

extern "C" int dvb_convertDvbString(char *dst, const unsigned char *src, int len, int dstSize) {
  if (!dst || dstSize <= 0) return 0;
  dst[0] = '\0';
  if (len <= 0) return len;
  if (!src) return 0;
  Sink sink{dst, dstSize - 1};
  const unsigned char selector = src[0];
  if (selector == 0x11) {
    ucs2ToSink(sink, src + 1, len - 1);
  } else if (selector == 0x13) {
    gbkToSink(sink, src + 1, len - 1);
  } else if (selector == 0x15) {
    utf8ToSink(sink, src + 1, len - 1);
  } else if (selector >= 0x01 && selector <= 0x0B && selector != 0x08) {
    isoToSink(sink, selector + 4, src + 1, len - 1);
  } else if (selector == 0x10) {
    if (len < 3 || src[1] != 0x00)
      DVBC_LOG("[DVBCORE][MANUALSEARCH] ISO 8859 selector without its table, text dropped\n");
    else
      isoToSink(sink, src[2], src + 3, len - 3);
  } else {
    gbkToSink(sink, src, len);
  }
  dst[sink.n] = '\0';
  return sink.n;
}

extern "C" const char *dvb_findGbkSubstring(const char *text, const char *pattern, int len) {
  if (!text || !pattern || !pattern[0]) return nullptr;
  const auto *t = reinterpret_cast<const unsigned char *>(text);
  const auto *pat = reinterpret_cast<const unsigned char *>(pattern);
  // Whether the byte at i belongs to the text: below len, or before the NUL when len is 0.
  auto inText = [t, len](int i) { return len > 0 ? i < len : t[i] != 0; };
  int pos = 0;
  while (inText(pos)) {
    int i = pos, j = 0;
    bool match = true;
    while (pat[j]) {
      if (!inText(i) || t[i] != pat[j]) {
        match = false;
        break;
      }
      if (pat[j] & 0x80) {
        // A two-byte character: its trail must be in the text and equal.
        if (!pat[j + 1] || !inText(i + 1) || t[i + 1] != pat[j + 1]) {
          match = false;
          break;
        }
        i += 2;
        j += 2;
      } else {
        ++i;
        ++j;
      }
    }
    if (match) return text + pos;
    pos += (t[pos] & 0x80) && inText(pos + 1) ? 2 : 1;
  }
  return nullptr;
}
