// libFuzzer target over the file-module mapping: the first 7 input bytes are the carousel's
// ids (onid, tsid and sid, 2 bytes each, and the component tag), which make the descrambling
// key; the rest is the mapping content, descrambled and parsed into a fresh data object twice
// (the second parse replaces the first one's table). The table must come out sorted by page
// key, each list within one id block. The corpus holds the section writer's mappings.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "carousel_fuzz_env.h"

namespace {

bool within(const DSMCCOCData *data, const uint16_t *ids, int n) {
  if (n == 0) return true;
  for (int b = 0; b < data->numIdBlocks; ++b)
    if (ids >= data->idBlocks[b] && ids + n <= data->idBlocks[b] + OC_MAPPING_ID_BLOCK) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 7 || size > (1u << 20)) return 0;
  fuzzenv::FreshCarousel carousel(true);
  fuzzenv::g_controller.onid = static_cast<uint16_t>(input[0] << 8 | input[1]);
  fuzzenv::g_controller.tsid = static_cast<uint16_t>(input[2] << 8 | input[3]);
  fuzzenv::g_controller.sid = static_cast<uint16_t>(input[4] << 8 | input[5]);
  fuzzenv::g_controller.component_tag = input[6];
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint8_t> content(input + 7, input + size);  // exact size: a read past it is seen
    parseFileModuleIdsInfo(carousel.data, content.data(), static_cast<int>(content.size()));
    const DSMCCOCData *d = carousel.data;
    for (int i = 0; i < d->numFileModuleInfos; ++i) {
      const OCFileModuleInfo *r = d->fileModuleInfos[i];
      if (i > 0 && d->fileModuleInfos[i - 1]->objectKey >= r->objectKey) std::abort();
      if (!within(d, r->first, r->numFirst) || !within(d, r->second, r->numSecond)) std::abort();
    }
  }
  return 0;
}
