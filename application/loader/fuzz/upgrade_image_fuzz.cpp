// libFuzzer target: arbitrary bytes as a whole upgrade image through the image reader (container
// head, sub-file heads, trailer) and, when it reads, both checks (digest and block CRC-8s).
#include <cstddef>
#include <cstdint>

#include "upg_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  UpgImage parsed;
  if (UpgImage_parse(data, size, &parsed) != kUpgOk) return 0;
  UpgImage_verifyDigest(data, parsed);
  UpgImage_verifyBlocks(data, parsed);
  return 0;
}
