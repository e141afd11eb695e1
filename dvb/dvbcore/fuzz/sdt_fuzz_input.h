// How the SDT fuzz target reads an input, shared with the unit test that replays its corpus: the
// first byte picks the operator code, the search mode, the alternative results and the TS's id
// criteria; the rest is cut into sections by their own section_length (at most eight), each
// copied into a heap block of exactly its size and fed to the manager's parsers in turn.
#ifndef SDT_FUZZ_INPUT_H
#define SDT_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dvb_sdt.h"

struct SdtFuzzMode {
  int operatorCode;
  int32_t searchMode, alt;
  int onIdCriterion, tsIdCriterion;
};

inline SdtFuzzMode sdtFuzzMode(uint8_t mode) {
  static const int kOperators[] = {0, 1, 2, 3, 7, 9, 10, 11, 15, 16, 23, 30, 31, 32, 35, 38, 44, 54, 58, 60};
  return SdtFuzzMode{kOperators[(mode & 0x1F) % (sizeof kOperators / sizeof kOperators[0])], (mode & 0x20) ? 1 : 0,
                     (mode & 0x40) ? 1 : 0, (mode >> 5) % 3, mode >> 6};
}

// Feeds the sections after the mode byte: the first, fourth, seventh through the filter callback
// twice, the second and fifth to the section parser twice (the second time as a repeat), the
// others as SDT other sections; `check(sdt)` after each.
template <typename Check>
void sdtFuzzFeed(DvbSdtManager *sdt, const uint8_t *data, size_t size, Check check) {
  size_t at = 0;
  for (int n = 0; n < 8 && at + 3 <= size; ++n) {
    size_t length = 3 + ((data[at + 1] & 0x0F) << 8 | data[at + 2]);
    if (length > size - at) length = size - at;
    auto *exact = static_cast<uint8_t *>(std::malloc(length));
    if (!exact) return;
    std::memcpy(exact, data + at, length);
    const int len = static_cast<int>(length);
    switch (n % 3) {
      case 0:
        DvbSdtManager_parse(sdt, exact, len);
        DvbSdtManager_parse(sdt, exact, len);
        break;
      case 1:
        DvbSdtManager_parseSection(sdt, exact, len);
        DvbSdtManager_parseSection(sdt, exact, len);
        break;
      default:
        DvbSdtManager_onOtherSections(sdt, exact, len);
        break;
    }
    std::free(exact);
    check(sdt);
    at += length;
  }
}

#endif
