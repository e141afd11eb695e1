// libFuzzer target over the readers of the skin's "skin_version" and "portal_url" files: the
// input is a file's content, taken into a field of each size. ASan checks that neither the
// input nor the field is read or written past its end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "skin_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  for (size_t fieldSize : {size_t{64}, size_t{256}, size_t{1}}) {
    std::vector<char> field(fieldSize, 'x');
    const size_t n = appskin::takeField(file.data(), file.size(), field.data(), field.size());
    if (n >= fieldSize || field[n] != 0 || std::strlen(field.data()) != n) __builtin_trap();
  }
  return 0;
}
