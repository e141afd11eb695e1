// libFuzzer target over the time-stamp files: the input is a file's content, read as a chain
// of blocks into a fresh data object after a first file of 40 entries. A content of 5 bytes or
// more replaces the first file's entries whole (at most 32 read, none of the first file's
// left); a shorter one changes nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "carousel_fuzz_env.h"
#include "../tests/dsmcc_oc_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzzenv::FreshCarousel carousel(false);
  const std::vector<uint8_t> first(6 + 8 * 40, 0xEE);
  dsmcctest::Chain before(first, 64);
  parseFileTimeInfo(carousel.data, &before.stream, static_cast<int>(first.size()));
  dsmcctest::Chain chain(input, size, 100);
  parseFileTimeInfo(carousel.data, &chain.stream, static_cast<int>(size));
  const DSMCCOCData *d = carousel.data;
  const size_t expected = size < 5 ? OC_TIME_ENTRIES : std::min<size_t>(size >= 6 ? (size - 6) / 8 : 0, OC_TIME_ENTRIES);
  if (static_cast<size_t>(d->numTimeEntries) != expected) std::abort();
  for (int i = d->numTimeEntries; i < OC_TIME_ENTRIES; ++i)
    if (d->timeEntries[i].objectKey || d->timeEntries[i].time) std::abort();
  if (size < 5 && d->timeEntries[0].objectKey != 0xEEEEEEEE) std::abort();
  return 0;
}
