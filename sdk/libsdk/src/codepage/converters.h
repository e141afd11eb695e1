// The converter objects behind sdk_ucnv_open, shared with the direct conversions, which
// run them on the stack instead of allocating.
#ifndef SDK_CODEPAGE_CONVERTERS_H
#define SDK_CODEPAGE_CONVERTERS_H

#include "sdk_ucnv.h"

namespace sdk_codepage {

extern const SdkCharsetConverterOps kGbkOps;
extern const SdkCharsetConverterOps kBig5Ops;
extern const SdkCharsetConverterOps kUtf8Ops;

// The UTF-8 converter keeps the lead byte and at most one continuation byte of a sequence
// that the previous input ended inside.
struct Utf8Converter {
  SdkCharsetConverter base;
  int kept;
  unsigned char bytes[2];
};

inline bool isUtf8Continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Writes a unit as UTF-8 (1 to 3 bytes) into `out`; returns the byte count.
inline int putUtf8(unsigned char *out, uint16_t u) {
  if (u < 0x80) {
    out[0] = static_cast<unsigned char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
  out[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
  return 3;
}

}  // namespace sdk_codepage

#endif
