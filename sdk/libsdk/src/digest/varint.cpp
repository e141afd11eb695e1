// Base-128 numbers: big-endian groups of seven bits, the high bit set on all but the last.
#include "sdk_digest.h"

extern "C" int sdk_varint_encode(unsigned char *out, uint32_t value) {
  int count = 1;
  while (count < 5 && (value >> (7 * count)) != 0) ++count;
  if (!out) return count;
  for (int i = 0; i < count; ++i) {
    const unsigned char group = static_cast<unsigned char>((value >> (7 * (count - 1 - i))) & 0x7F);
    out[i] = static_cast<unsigned char>(group | (i + 1 < count ? 0x80 : 0));
  }
  return count;
}

extern "C" int sdk_varint_decode(const unsigned char *in, int length, uint32_t *value) {
  uint32_t v = 0;
  int n = 0;
  if (in) {
    const int limit = length < 5 ? length : 5;
    while (n < limit) {
      const unsigned char b = in[n++];
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
  }
  if (value) *value = v;
  return n;
}
