// libFuzzer target over IOR decoding: the input's bytes decoded as an IOR at each of its first
// 256 offsets (so that the corpus inputs, a DSI section and the module blocks of a carousel,
// have their references at some of them), each with the input's end as the IOR's end. A result is an
// error or a length that stays inside the input; the sanitizers catch any read past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../../dvbcore/fuzz/fuzz_stubs.h"
#include "dsmcc_ior.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact copy, so that the end of the input is the end of the allocation.
  auto *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  if (size) std::memcpy(copy, data, size);
  const uint8_t *end = copy + size;
  for (size_t at = 0; at < size && at < 256; ++at) {
    IOR ior;
    const int n = IOR_decode(&ior, copy + at, end);
    if (n > 0 && static_cast<size_t>(n) > size - at) std::abort();
    if (n >= 0 && n < 12) std::abort();  // a type id length, a type id and a profile count at least
    BIOPProfile profile;
    const int p = BIOPProfile_decode(&profile, copy + at, end);
    if (p >= 0 && (p < 8 || static_cast<size_t>(p) > size - at)) std::abort();
  }
  std::free(copy);
  return 0;
}
