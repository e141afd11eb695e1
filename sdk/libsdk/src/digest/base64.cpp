// Base64 (RFC 4648 alphabet, '=' padding, no line breaks) over constant tables, so the
// routines work at any time, not only while some module keeps tables alive.
#include <algorithm>
#include <array>

#include "sdk_digest.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet: a character's code indexes its 6-bit value, and 255 marks codes outside the
// alphabet. The loop stops at 64, so the string's closing NUL stays unmapped.
constexpr std::array<unsigned char, 256> makeDecode() {
  std::array<unsigned char, 256> t{};
  for (auto &v : t) v = 255;
  for (unsigned i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  return t;
}

constexpr auto kDecode = makeDecode();

}  // namespace

extern "C" int sdk_base64_init(void) { return 0; }
extern "C" int sdk_base64_exit(void) { return 0; }
extern "C" int sdk_base64_initTables(void) { return 0; }
extern "C" int sdk_base64_freeTables(void) { return 0; }

// Writes four characters for each started group of three bytes, plus a NUL that the returned count
// leaves out, so out needs 4 * ceil(length / 3) + 1 bytes. A null input or negative length gives
// an empty string.
extern "C" int sdk_base64_encode(char *out, const void *in, int length) {
  if (!out) return 0;
  const auto *p = static_cast<const unsigned char *>(in);
  if (!p || length < 0) length = 0;
  int n = 0;
  for (int i = 0; i < length; i += 3) {
    const int left = length - i;
    // Missing bytes count as zero. The single byte 0x4D gives v = 0x4D0000, sextets 19 and 16,
    // hence "TQ==".
    const uint32_t v = uint32_t(p[i]) << 16 | (left > 1 ? uint32_t(p[i + 1]) << 8 : 0) | (left > 2 ? p[i + 2] : 0);
    out[n++] = kAlphabet[(v >> 18) & 63];
    out[n++] = kAlphabet[(v >> 12) & 63];
    out[n++] = left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out[n++] = left > 2 ? kAlphabet[v & 63] : '=';
  }
  out[n] = '\0';
  return n;
}

// Encodes from the start of the stream, whatever its position, and seeks back to that position
// afterwards.
extern "C" int sdk_base64_encode_stream(char *out, DataStream *stream) {
  if (!out) return 0;
  out[0] = '\0';
  if (!stream) return 0;
  const long total = DataStream_getTotalSize(stream);
  const long position = DataStream_tell(stream);
  DataStream_seek(stream, 0, DATASTREAM_SEEK_SET);
  int n = 0;
  unsigned char block[3 * 1024];
  for (long done = 0; done < total;) {
    // Whole groups of three, so that padding can only fall at the very end.
    const long want = std::min<long>(sizeof block, total - done);
    long got = 0;
    // A read may return fewer bytes than asked, so the block is filled before it is encoded;
    // otherwise padding could land mid-text.
    while (got < want) {
      const long r = DataStream_read(stream, block + got, want - got);
      if (r <= 0) break;
      got += r;
    }
    if (got <= 0) break;
    // The NUL written by this call is overwritten by the next block's first character.
    n += sdk_base64_encode(out + n, block, static_cast<int>(got));
    done += got;
    if (got < want) break;
  }
  DataStream_seek(stream, position, DATASTREAM_SEEK_SET);
  return n;
}

// Handles whole groups of four only; one to three trailing characters are ignored. The closing
// zero byte needs room in out but is not counted.
extern "C" int sdk_base64_decode(void *out, const char *in, int length) {
  if (!out) return 0;
  auto *o = static_cast<unsigned char *>(out);
  int n = 0;
  if (in) {
    for (int i = 0; i + 4 <= length; i += 4) {
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        const unsigned char c = static_cast<unsigned char>(in[i + k]);
        // '=' adds six zero bits; a character outside the alphabet spoils only its group.
        v = v << 6 | (c == '=' ? 0 : (kDecode[c] & 63));
      }
      o[n++] = static_cast<unsigned char>(v >> 16);
      // For "TQ==" v is 0x4D0000: one byte is stored, both '=' tests skip theirs, and n ends at 1.
      if (in[i + 2] != '=') o[n++] = static_cast<unsigned char>(v >> 8);
      if (in[i + 3] != '=') o[n++] = static_cast<unsigned char>(v);
    }
  }
  o[n] = '\0';
  return n;
}
