// libFuzzer target over the sequence parameter set analysis: the input is the set as it
// follows its NAL header byte, copied so that nothing past it is readable.
#include "bmedia_fuzz_stubs.h"
#include "h264ts_sps.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  int32_t width = 0, height = 0;
  if (h264ts_parse_sps(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()), &width,
                       &height) == 0 &&
      (width <= 0 || height <= 0))
    __builtin_trap();  // a size that is not a picture's
  return 0;
}
