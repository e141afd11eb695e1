// libFuzzer target over the GB2312 spelling: the first byte picks the destination size (0 to
// 255), the rest is the text. The destination is a heap block of exactly that size, so a write
// past it or a read past the text's terminator is reported.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ime_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t room = data[0];
  std::vector<unsigned char> text(data + 1, data + size);
  text.push_back('\0');
  char *out = room ? static_cast<char *>(malloc(room)) : nullptr;
  const int n = Ime_gbToPinyin(text.data(), out, static_cast<int>(room));
  if (room && (n < 0 || static_cast<size_t>(n) >= room || out[n] != '\0' || strlen(out) != static_cast<size_t>(n))) abort();
  if (!room && n != 0) abort();
  free(out);
  return 0;
}
