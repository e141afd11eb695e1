// libFuzzer target over the CAT parser (sections from the broadcast and from the broadcast
// application manager's own reader). The input is the section, in a heap block of exactly its
// size so that AddressSanitizer catches a read past it; it goes through one handle twice (the
// second time with another version) and the counted getters then run with a capacity taken
// from the first byte. The handle must keep at most eight pairs.
// Seeds: fuzz/cat_corpus (CATs with CA descriptors, private bytes and other tags).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dvb_cat.h"
#include "fuzz_stubs.h"

extern "C" {
void sdk_hexdump(const char *, const void *, long) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  DvbCatManager cat{};
  cat.version = 0xFF;
  cat.filter_status = 6;
  for (int round = 0; round < 2; ++round) {
    auto *exact = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(exact, data, size);
    if (round == 1 && size > 5) exact[5] ^= 0x02;
    const int r = DvbCatManager_parse(&cat, exact, static_cast<int>(size));
    if (r != 0 && r != -1) __builtin_trap();
    if (cat.numEntries < 0 || cat.numEntries > DVB_CAT_MAX_ENTRIES) __builtin_trap();
    std::free(exact);
  }
  uint16_t out[1 + DVB_CAT_MAX_ENTRIES] = {static_cast<uint16_t>(size ? data[0] % 10 : 0)};
  const uint16_t capacity = out[0];
  const int n = DvbCatManager_getEmmPids(&cat, out);
  if (n > capacity || n > DVB_CAT_MAX_ENTRIES) __builtin_trap();
  DvbCatManager_reset(&cat);
  return 0;
}
