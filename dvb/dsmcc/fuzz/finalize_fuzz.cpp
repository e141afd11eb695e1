// libFuzzer target over module finalising: the input describes a received module as a chain
// of blocks, each a block number (2 bytes), a length (2 bytes, cut to what is left) and its
// data, in the order the DDBs came; the first byte gives the module's flags (bit 0 the
// broadcaster convention, bit 1 compressed, bit 2 an id above 15, bits 3-4 a link position)
// and the second its blocks_received. OCModule_finalize sorts, inflates and decodes it into a
// fresh data object and an empty RAM cache; the module's data must always be released and
// nothing may lie in the cache outside the carousel's root folder. The corpus holds modules of
// the fixture carousels split into their blocks.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carousel_fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const uint8_t choice = input[0];
  fuzzenv::FreshCarousel carousel(choice & 1);
  OCModule module{};
  module.module_id = choice & 4 ? 0x20 : 5;
  module.block_size = 4066;
  module.next_module_id = 0xFFFF;
  module.flags = (choice & 2 ? 1u << 6 : 0) | static_cast<uint32_t>((choice >> 3) & 3) << OC_MODULE_FLAG_LINK_SHIFT;
  module.blocks_received = input[1];
  module.last_section_number = static_cast<uint8_t>(input[1] ? input[1] - 1 : 0);
  size_t at = 2;
  while (at + 4 <= size) {
    const uint16_t number = static_cast<uint16_t>(input[at] << 8 | input[at + 1]);
    const size_t length = std::min<size_t>(static_cast<size_t>(input[at + 2] << 8 | input[at + 3]), size - at - 4);
    at += 4;
    auto *b = static_cast<OCDataBlock *>(std::malloc(sizeof(OCDataBlock) + length));
    b->data = reinterpret_cast<uint8_t *>(b + 1);
    std::memcpy(b->data, input + at, length);
    b->block_number = number;
    b->length = static_cast<uint16_t>(length);
    b->prev = nullptr;
    b->next = module.blocks;
    if (module.blocks) module.blocks->prev = b;
    module.blocks = b;
    module.data_size += static_cast<uint32_t>(length);
    at += length;
  }
  module.module_size = module.data_size;
  OCModule_finalize(carousel.data, &module);
  if (module.blocks || module.data_size) std::abort();
  return 0;
}
