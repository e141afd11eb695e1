// The descriptor scan over arbitrary bytes (no terminator promised): a found class name is
// non-empty, fits the buffer, holds no space or line end and appears in the input.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "midp_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  char buffer[256];
  const auto *jad = reinterpret_cast<const char *>(data);
  if (midp_getMidletClassName(jad, static_cast<int32_t>(size), buffer, sizeof buffer) != 0) return 0;
  const size_t length = strnlen(buffer, sizeof buffer);
  if (length == 0 || length >= sizeof buffer) std::abort();
  if (std::string_view(buffer, length).find_first_of(" \r\n") != std::string_view::npos) std::abort();
  if (std::string_view(jad, size).find(std::string_view(buffer, length)) == std::string_view::npos) std::abort();
  return 0;
}
