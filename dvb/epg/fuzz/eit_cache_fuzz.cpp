// libFuzzer target over the EIT section cache (deliveries from the broadcast): the first byte
// picks the day window and the module mode, the third is not read (the EPG targets share their
// corpus); the rest is split at the second byte's offset into two deliveries, each in a heap block of exactly its size. Both are filed, the cache's
// bookkeeping must add up to its budget, the services of the first section's ids and of
// service 0 are parsed again from the held sections, and the program search walks them.
// Starting corpus: fuzz/corpus (the sections of the tests).
#include <cstring>

#include "epg_fuzz_stubs.h"
#include "epg_section_cache.h"

namespace {
void file(EitSectionManager *cache, const uint8_t *bytes, size_t length) {
  auto *exact = static_cast<uint8_t *>(std::malloc(length ? length : 1));
  if (length) std::memcpy(exact, bytes, length);
  int duplicate = 0;
  EitSectionManager_addSections(cache, exact, static_cast<int>(length), &duplicate);
  std::free(exact);
}
}  // namespace

// No receive map; for the program search's walk one EIT service known to the store (its
// schedule empty, so that its held sections are searched) and the event record's clean-ups.
namespace {
DvbEitService g_searched{};
}
extern "C" {
void DvbEitTS_markSegment(DvbEitTS *, uint16_t, int, int, int) {}
DvbEitService *DvbEitData_getEitService(DvbEitData *, int, int, int, DvbEitTS *) { return &g_searched; }
int DvbEitData_getServiceCount(DvbEitData *, int) { return 0; }
DvbEitService *DvbEitData_getServiceByIndex(DvbEitData *, int, int) { return nullptr; }
void EPGEvent_clearNames(EPGEvent *e) {
  for (int i = 0; i < 2; ++i) {
    epgfuzz::freeText(e->name[i]);
    e->language[i] = 0;
  }
}
int EPGEvent_clean(EPGEvent *e) {
  epgfuzz::freeRecord(*e);
  e->reference_service_id = e->reference_event_id = EPG_NO_REFERENCE;
  return 0;
}
void EPGEvent_freeContents(EPGEvent *e) { epgfuzz::freeRecord(*e); }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  epgfuzz::moduleMode = (data[0] & 0x10) ? EIT_MODE_NVOD : EIT_MODE_EPG;
  EitSectionManager *cache = EitSectionManager_newWithDays(data[0] & 0xF);
  const size_t rest = size - 3;
  const size_t split = rest ? data[1] % (rest + 1) : 0;
  file(cache, data + 3, split);
  file(cache, data + 3 + split, rest - split);
  const int held = EitSectionManager_freeBytes(cache);
  if (held < 0 || held > EIT_SECTION_CACHE_BUDGET || EitSectionManager_sectionCount(cache) < 0) __builtin_trap();
  DvbEitService service{};
  DvbEitService *list[1] = {&service};
  DvbEitTS ts{};
  ts.services = list;
  ts.service_count = 1;
  const uint8_t *s = data + 3;
  const uint16_t ids[3] = {rest > 11 ? static_cast<uint16_t>(s[10] << 8 | s[11]) : uint16_t{0},
                           rest > 9 ? static_cast<uint16_t>(s[8] << 8 | s[9]) : uint16_t{0},
                           rest > 4 ? static_cast<uint16_t>(s[3] << 8 | s[4]) : uint16_t{0}};
  EitSectionManager_parseServiceFrom(cache, 0, &ts, &service, ids);
  EitSectionManager_markParsed(cache, 0x51, nullptr);
  EitSectionManager_parseServiceFrom(cache, 12, &ts, nullptr, ids);
  EitSectionManager_parseForSearch(cache, data[0] & 1);
  EitSectionManager_printfMemoryInfo(cache);
  EitSectionManager_free(cache, ids);
  EitSectionManager_free(cache, nullptr);
  epgfuzz::freeRecords();
  return 0;
}
