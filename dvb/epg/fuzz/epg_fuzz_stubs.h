// What the EPG's fuzz targets need around the section parser, the section cache and the EIT
// file walk, built into each target: the DVB text conversion is the real one; the event pool
// and the DVB core heap are the C runtime (AddressSanitizer sees every block); a service hands
// out four event records, refilled when the same record is asked again; the store, the SI
// manager and the application manager's reads are fixed answers or the fuzz input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "../../dvbcore/fuzz/dvbcore_heap_stubs.h"
#include "../../dvbcore/fuzz/fuzz_stubs.h"
#include "epg_eit.h"
#include "epg_requests.h"

namespace epgfuzz {

inline int operatorCode = 0;
inline int moduleMode = 0;
inline EPGEvent records[4];

inline void freeText(char *&t) {
  std::free(t);
  t = nullptr;
}

// Every text a record owns, freed.
inline void freeRecord(EPGEvent &e) {
  for (int i = 0; i < 2; ++i) {
    freeText(e.name[i]);
    freeText(e.short_text[i]);
    freeText(e.extended_text[i]);
    freeText(e.components[i].text);
    EPGEventParts &p = e.extended_parts[i];
    if (p.texts)
      for (uint32_t k = 0; k < (p.language >> 24); ++k) freeText(p.texts[k]);
    std::free(p.texts);
    p = EPGEventParts{};
  }
  for (char **t : {&e.c2_text1, &e.c2_text2, &e.price, &e.special, &e.synopsis, &e.series_key}) freeText(*t);
  e = EPGEvent{};
}

inline void freeRecords() {
  for (auto &r : records) freeRecord(r);
}

}  // namespace epgfuzz

extern "C" {
void *dvbcore_event_malloc(size_t size, const char *, int) { return std::malloc(size); }
void *dvbcore_event_calloc(size_t count, size_t size, const char *, int) { return std::calloc(count, size); }
void *dvbcore_event_realloc(void *block, size_t size, const char *, int) { return std::realloc(block, size); }
void dvbcore_event_free(void *block, const char *, int) { std::free(block); }
char *dvbcore_event_strndup(const char *text, size_t n, const char *, int) { return text ? strndup(text, n) : nullptr; }
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
int dvbcore_getModuleMode(void) { return epgfuzz::moduleMode; }
int64_t sdk_time_getMs(void) { return 1000; }
DvbSiManager *DvbSiManager_getHandle(void) { return nullptr; }
int DvbSiManager_getProperty(DvbSiManager *, int, void *) { return -1; }
int32_t DvbSiManager_operatorCode(DvbSiManager *) { return epgfuzz::operatorCode; }
int DvbSiManager_ioctl(DvbSiManager *, int, uintptr_t) { return 0; }
struct ConfigureApi;
ConfigureApi *Configure_getApi(void) { return nullptr; }
int Configure_getValue(ConfigureApi *, int32_t, void *) { return -1; }
int DvbEpg_dataSetProperty(void *, int, uintptr_t) { return -1; }
int DvbEitData_getProperty(void *, int, void *) { return -1; }
int DvbEitData_setProperty(void *, int, uintptr_t) { return -1; }
void DvbEitData_markContentType(DvbEitData *, uint32_t) {}
void *DvbEitData_getReceiveMap(DvbEitData *) { return nullptr; }
int DvbEpg_serviceSetProperty(DvbEitService *, int, uintptr_t, int) { return 1; }
int DvbEpg_serviceGetProperty(DvbEitService *service, int, void *io) {
  *static_cast<int32_t *>(io) = service ? service->schedule_count : 0;
  return 1;
}
DvbEitService *DvbEitTS_findService(DvbEitTS *ts, uint16_t, uint16_t, uint16_t serviceId) {
  return ts && ts->service_count > 0 && (serviceId & 1) == 0 ? ts->services[0] : nullptr;
}
void DvbEitTS_setCountdown(DvbEitTS *ts, uint64_t ms) {
  if (ts) ts->countdown[0] = static_cast<uint32_t>(ms);
}
uint32_t DvbEitTS_getCachedFrequency(const DvbEitTS *ts) { return ts ? ts->frequency : 0; }
// Four records, by event id: the same one asked again is refilled with its texts freed.
EPGEvent *DvbEitService_obtainEpgEvent(DvbEitService *service, const SdkTm *, uint16_t eventId, int, int, int *status) {
  EPGEvent &e = epgfuzz::records[eventId & 3];
  const bool known = e.table_id != 0 && e.event_id == eventId;
  epgfuzz::freeRecord(e);
  ++service->schedule_count;
  *status = known ? 1 : 2;
  return &e;
}
}
