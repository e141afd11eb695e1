// The skin's text fields read from their files (see skin_fields.h).
#include "skin_fields.h"

#include <cstring>

namespace appskin {

size_t takeField(const uint8_t *bytes, size_t count, char *field, size_t size) {
  if (!field || size == 0) return 0;
  std::memset(field, 0, size);
  if (!bytes) return 0;
  const size_t limit = count < size - 1 ? count : size - 1;
  size_t n = 0;
  while (n < limit && bytes[n] != 0) ++n;
  std::memcpy(field, bytes, n);
  return n;
}

}  // namespace appskin
