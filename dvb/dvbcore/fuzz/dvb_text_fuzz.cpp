// libFuzzer target over the DVB text conversion and the GBK substring search: the first
// bytes choose the destination size and the search length, the rest is the DVB text (so
// every selector comes up). The destination is a heap block of exactly the chosen size, so
// AddressSanitizer catches any write past it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dvb_text.h"
#include "fuzz_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const int dstSize = (data[0] << 8 | data[1]) % 1200;
  const int searchLen = data[2] % 64;
  data += 3;
  size -= 3;
  const int len = static_cast<int>(size);
  if (dstSize > 0) {
    auto *dst = new char[static_cast<size_t>(dstSize)];
    const int n = dvb_convertDvbString(dst, data, len, dstSize);
    if (n < 0 || n >= dstSize || dst[n] != '\0') __builtin_trap();
    delete[] dst;
  } else {
    char none = 'x';
    if (dvb_convertDvbString(&none, data, len, 0) != 0 || none != 'x') __builtin_trap();
  }
  // The search over an exactly sized text, bounded and NUL-terminated, with a pattern from
  // the tail of the input.
  const size_t split = size / 2;
  std::vector<char> text(data, data + split);
  std::vector<char> pattern(data + split, data + size);
  pattern.push_back('\0');
  const int bounded = searchLen < static_cast<int>(split) ? searchLen : static_cast<int>(split);
  if (bounded > 0) {
    const char *hit = dvb_findGbkSubstring(text.data(), pattern.data(), bounded);
    if (hit && (hit < text.data() || hit >= text.data() + bounded)) __builtin_trap();
  }
  text.push_back('\0');
  const char *hit = dvb_findGbkSubstring(text.data(), pattern.data(), 0);
  if (hit && (hit < text.data() || hit >= text.data() + text.size())) __builtin_trap();
  return 0;
}
