// libFuzzer target over the EIT section parse with its descriptor loop (bytes from the
// broadcast): the first byte picks the operator (parental ratings of 4 or 5 bytes) and the
// module mode, the next two are not read (the EPG targets share their corpus); the rest is one
// section in a heap block of exactly its size, so that
// AddressSanitizer catches a read past it. The section is parsed into a given service and
// into the stream's service of its ids, and its bytes after the header are parsed once more
// as one event's descriptor loop; every text must end inside its buffer size.
// Starting corpus: fuzz/corpus (the sections of the tests).
#include <cstring>

#include "epg_fuzz_stubs.h"
#include "epg_parse.h"

namespace {
void checkTexts(const EPGEvent &e) {
  for (int i = 0; i < 2; ++i) {
    if (e.name[i] && std::strlen(e.name[i]) > 259) __builtin_trap();
    if (e.short_text[i] && std::strlen(e.short_text[i]) > 535) __builtin_trap();
  }
}
}  // namespace

// No receive map and no store in these targets.
extern "C" void DvbEitTS_markSegment(DvbEitTS *, uint16_t, int, int, int) {}
extern "C" DvbEitService *DvbEitData_getEitService(DvbEitData *, int, int, int, DvbEitTS *) { return nullptr; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  epgfuzz::operatorCode = (data[0] & 1) ? 2 : 0;
  epgfuzz::moduleMode = (data[0] & 2) ? EIT_MODE_NVOD : EIT_MODE_EPG;
  const size_t length = size - 3;
  auto *exact = static_cast<uint8_t *>(std::malloc(length ? length : 1));
  if (length) std::memcpy(exact, data + 3, length);
  DvbEitService service{};
  DvbEitService *list[1] = {&service};
  DvbEitTS ts{};
  ts.services = list;
  ts.service_count = 1;
  const uint16_t ids[3] = {length > 11 ? static_cast<uint16_t>(exact[10] << 8 | exact[11]) : uint16_t{0},
                           length > 9 ? static_cast<uint16_t>(exact[8] << 8 | exact[9]) : uint16_t{0},
                           length > 4 ? static_cast<uint16_t>(exact[3] << 8 | exact[4]) : uint16_t{0}};
  DvbEitHandle_parseCachedSection(&ts, &service, epgfuzz::moduleMode, exact, static_cast<int>(length), ids);
  DvbEitHandle_parseCachedSection(&ts, nullptr, epgfuzz::moduleMode, exact, static_cast<int>(length), nullptr);
  for (const auto &r : epgfuzz::records) checkTexts(r);
  EPGEvent event{};
  const size_t skip = length > 14 ? 14 : length;
  EPGEvent_parseDescriptorsOfOperator(&event, exact + skip, static_cast<int>(length - skip), 1, epgfuzz::operatorCode);
  EPGEvent_joinExtendedTexts(&event);
  checkTexts(event);
  epgfuzz::freeRecord(event);
  epgfuzz::freeRecords();
  std::free(exact);
  return 0;
}
