// libFuzzer target: "Page-Enter" contents as pages write them, then the filter text made of
// what was read.
#include "reveal_transition.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string content(reinterpret_cast<const char *>(data), size);
  reveal::Declaration record;
  if (reveal::parseDeclaration(content.c_str(), record, static_cast<uint32_t>(size)))
    (void)reveal::declarationFilter(record, true);
  return 0;
}
