// The GB2312 conversion cores: copies in, the file layer's GBK converter, the whole output
// range copied back.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gb2312_convert.h"
#include "mc_mem.h"
#include "pcsl_file.h"

namespace midpnatives {

namespace {

// True when the input ends with a byte of 0x80 or above that starts a character: a lead byte
// without its trail, or 0x80/0xFF. The Java side treats such input as cut short, so the reader
// keeps that byte for the next chunk.
bool endsInsideCharacter(const uint8_t *in, int length) {
  int i = 0;
  while (i < length) {
    const uint8_t b = in[i];
    if (b >= 0x81 && b <= 0xFE && i + 1 < length && in[i + 1] >= 0x40) {
      i += 2;
    } else {
      if (b >= 0x80 && i + 1 == length) return true;
      ++i;
    }
  }
  return false;
}

}  // namespace

int gb2312Decode(const uint8_t *in, int inLen, uint16_t *out, int outLen) {
  auto input = workBuffer<uint8_t>(inLen + 1);
  if (!input) return -1;
  auto output = workBuffer<uint16_t>(outLen);
  if (!output) return -1;
  if (inLen > 0) std::memcpy(input.get(), in, static_cast<size_t>(inLen));
  input.get()[inLen] = 0;
  if (outLen > 0) std::memset(output.get(), 0, static_cast<size_t>(outLen) * 2);
  int count = pcsl_gbk_toUnicode(output.get(), outLen, input.get(), inLen);
  if (endsInsideCharacter(input.get(), inLen)) count = 0;
  if (outLen > 0) std::memcpy(out, output.get(), static_cast<size_t>(outLen) * 2);
  return count;
}

int gb2312Encode(const uint16_t *in, int inLen, uint8_t *out, int outLen) {
  auto input = workBuffer<uint16_t>(inLen);
  if (!input) return -1;
  auto output = workBuffer<uint8_t>(outLen);
  if (!output) return -1;
  if (inLen > 0) std::memcpy(input.get(), in, static_cast<size_t>(inLen) * 2);
  if (outLen > 0) std::memset(output.get(), 0, static_cast<size_t>(outLen));
  const int count = pcsl_gbk_fromUnicode(output.get(), outLen, input.get(), inLen);
  if (outLen > 0) std::memcpy(out, output.get(), static_cast<size_t>(outLen));
  return count;
}

}  // namespace midpnatives
