// The GB2312 conversion cores over the real GBK converter: any bytes or characters, any output
// size. The count never exceeds the output range, everything after it is zero, and no
// conversion reads or writes outside the buffers it is given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gb2312_convert.h"
#include "pcsl_file.h"

extern "C" int sdk_printf(const char *, ...) { return 0; }
extern "C" void *McMem_malloc(size_t size, const char *, int) { return size != 0 ? std::malloc(size) : nullptr; }
extern "C" void *McMem_calloc(size_t count, size_t size, const char *, int) {
  return count != 0 && size != 0 ? std::calloc(count, size) : nullptr;
}
extern "C" void McMem_free(void *block, const char *, int) { std::free(block); }
extern "C" PcslStorage *pcsl_storage_getLinuxStorage(void) { return nullptr; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool opened = pcsl_gbk_open() == 0;
  if (!opened) std::abort();
  if (size < 3) return 0;
  const bool encode = (data[0] & 1) != 0;
  const int outLen = (data[1] | (data[2] << 8)) % 1024;
  data += 3;
  size -= 3;
  if (!encode) {
    const int inLen = static_cast<int>(size);
    std::vector<uint8_t> in(data, data + size);
    auto *out = static_cast<uint16_t *>(std::malloc(static_cast<size_t>(outLen) * 2 + 1));
    const int n = midpnatives::gb2312Decode(in.data(), inLen, out, outLen);
    if (n < 0 || n > outLen) std::abort();
    for (int i = n; n > 0 && i < outLen; ++i)
      if (out[i] != 0) std::abort();
    // Every byte gives at least one character only when the conversion was whole.
    if (n > inLen * 2) std::abort();
    std::free(out);
  } else {
    const int inLen = static_cast<int>(size / 2);
    std::vector<uint16_t> in(static_cast<size_t>(inLen));
    for (int i = 0; i < inLen; ++i) in[static_cast<size_t>(i)] = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    auto *out = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(outLen) + 1));
    const int n = midpnatives::gb2312Encode(in.data(), inLen, out, outLen);
    if (n < 0 || n > outLen) std::abort();
    if (n > 0 && (n < inLen || n > 2 * inLen)) std::abort();
    for (int i = n; n > 0 && i < outLen; ++i)
      if (out[i] != 0) std::abort();
    std::free(out);
  }
  return 0;
}
