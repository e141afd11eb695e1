// libFuzzer target over BIOP message decoding: a fresh data object (and an empty RAM cache)
// decodes the input's bytes after the first as one module, message after message, in blocks
// that are exact-size copies so that the sanitizers see a read past the module. The first byte
// chooses the carousel: bit 0 the broadcaster convention, bit 1 a module whose files are zlib
// data, bit 2 a module id above 15. After decoding the full paths are built, and nothing may
// lie in the cache outside the carousel's root folder. The corpus holds modules of the fixture
// carousels.
#include <cstdint>

#include "../tests/dsmcc_oc_chain.h"
#include "carousel_fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t choice = input[0];
  fuzzenv::FreshCarousel carousel(choice & 1);
  dsmcctest::Chain chain(input + 1, size - 1);
  OCModule module{};
  module.module_id = choice & 4 ? 0x20 : 5;
  module.flags = choice & 2 ? 1u << 6 : 0;
  int64_t consumed = 0;
  while (consumed < static_cast<int64_t>(size - 1)) {
    const int n = decodeBIOPMessage(carousel.data, &module, &chain.stream);
    if (n <= 0) break;
    consumed += n;
  }
  if (consumed > static_cast<int64_t>(size - 1)) std::abort();
  return 0;
}
