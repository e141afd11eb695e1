// libFuzzer target over the "IPQAMPointList" text of a type-113 request (a page's argument):
// the input, cut at its first NUL, is the text; the first byte is also the point index, and
// every point up to it is asked for. A point found has its frequency shifted in from its
// digits; past the end of the list no later point is found.
// Seeds: fuzz/vod_points_corpus.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configure.h"
#include "dvb_vod.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"

extern "C" {
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
void sdk_hexdump(const char *, const void *, long) {}
int Configure_getValue(ConfigureApi *, int32_t, void *) { return 0; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The text in a heap block of exactly its length and terminator.
  const size_t n = strnlen(reinterpret_cast<const char *>(data), size);
  char *text = static_cast<char *>(std::malloc(n + 1));
  std::memcpy(text, data, n);
  text[n] = '\0';
  const int last = data[0] % 16;
  bool ended = false;
  for (int index = 0; index <= last; ++index) {
    uint32_t frequency = 0, symbolRate = 0;
    uint8_t modulation = 0;
    uint16_t serviceId = 0;
    const int r = VodDataManager_parseIPQAMPointList(text, index, &frequency, &symbolRate, &modulation, &serviceId);
    if (r != 0 && r != -1 && r != -2) __builtin_trap();
    if (r == 0 && (ended || (frequency & 0xF) != 0 || symbolRate != 0x0068750 || modulation != 3)) __builtin_trap();
    if (r == -2) ended = true;
  }
  std::free(text);
  return 0;
}
