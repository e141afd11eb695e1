// What the address and download sources call outside themselves, for the address fuzz
// targets: the DVB core heap on the C runtime, an SI manager with one current TS at 307 MHz
// (network 1, stream 2) whose services 3 and 0x10 carry component tags 5 and 9, no search
// running unless the input says so, and a DSM-CC manager whose downloads always start.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dvb_pmt_neighbours.h"
#include "dvb_si.h"
#include "dvb_si_url.h"
#include "dvbsi_parts.h"
#include "fuzz_stubs.h"

namespace addressfuzz {
inline int32_t searchMode = 0;
inline int queued = 0;
struct Service {
  uint16_t ids[3];
  uint16_t tag;
};
inline Service services[2] = {{{1, 2, 3}, 5}, {{1, 2, 0x10}, 9}};
inline DeliverySystem delivery = [] {
  DeliverySystem d{};
  d.type = 0x44;
  d.frequency = 0x03070000;
  return d;
}();
inline int ts = 1, sdt = 2;
}  // namespace addressfuzz

struct SDTService;
struct DvbSdtManager;
struct DvbTSManager;
struct URL;

extern "C" {
void *dvbcore_malloc(size_t size, const char *, int) { return std::malloc(size); }
void *dvbcore_calloc(size_t count, size_t size, const char *, int) { return std::calloc(count, size); }
void *dvbcore_realloc(void *block, size_t size, const char *, int) { return std::realloc(block, size); }
void dvbcore_free(void *block, const char *, int) { std::free(block); }
char *dvbcore_strdup(const char *text, const char *, int) { return text ? strdup(text) : nullptr; }
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
int64_t sdk_time_getMs(void) { return 1000; }
int32_t DvbSiManager_operatorCode(DvbSiManager *) { return 0; }
int32_t DvbSiManager_searchValue(DvbSiManager *, int kind) { return kind == 1 ? addressfuzz::searchMode : 0; }
int DvbSiManager_ioctl(DvbSiManager *, int, uintptr_t) { return 0; }
int DvbSiManager_setLocalProp(DvbSiManager *, int, uintptr_t) { return 0; }
int DvbSiManager_startSearch(DvbSiManager *, int, const DeliverySystem *, int) { return 0; }
// The search runs seam: the address paths start a search through it.
int dvbsi_searchStart(DvbSiManager *si, int mode, const DeliverySystem *delivery, int hidden) {
  return DvbSiManager_startSearch(si, mode, delivery, hidden);
}
int Configure_getValue(void *, int, void *) { return -1; }
int dvbcore_control_openUrl(const char *) { return 0; }
int dvbcore_setLateSlot(int, void *) { return 0; }
// The address step takes the core lock; the fuzz targets run on one thread, so it is a no-op.
void dvbcore_lock(void) {}
void dvbcore_unlock(void) {}
int dvbcore_lockHeldHere(void) { return 0; }
SDTService *DvbSiManager_getService(DvbSiManager *, uint16_t, uint16_t tsid, uint16_t sid, uint32_t) {
  for (auto &s : addressfuzz::services)
    if (s.ids[2] == sid && (tsid == 0xFFFF || tsid == 0 || tsid == s.ids[1])) return reinterpret_cast<SDTService *>(&s);
  return nullptr;
}
int DvbSiManager_getServiceCount(DvbSiManager *, int) { return 2; }
SDTService *DvbSiManager_getServiceByIndex(DvbSiManager *, int, int index) {
  return index >= 0 && index < 2 ? reinterpret_cast<SDTService *>(&addressfuzz::services[index]) : nullptr;
}
int SDTService_getProperty(SDTService *service, int id, void *out) {
  auto *s = reinterpret_cast<addressfuzz::Service *>(service);
  if (id == 6) std::memcpy(out, s->ids, sizeof s->ids);
  else if (id == 7) std::memcpy(out, &s->tag, sizeof s->tag);
  else if (id == 49) std::memset(out, 0, sizeof(int32_t));
  else return -1;
  return 0;
}
DvbSdtManager *DvbTSManager_getSdt(DvbTSManager *) { return reinterpret_cast<DvbSdtManager *>(&addressfuzz::sdt); }
SDTService *DvbSdtManager_getService(DvbSdtManager *, uint16_t, uint16_t, uint16_t sid) {
  return DvbSiManager_getService(nullptr, 0xFFFF, 0xFFFF, sid, 0);
}
URL *URL_new(const char *, const char *) { return nullptr; }
void URL_delete(URL *) {}
}

namespace addressfuzz {
inline void *findTs(void *, uint16_t, uint16_t, uint32_t frequency) {
  return frequency == delivery.frequency ? &ts : nullptr;
}
inline int ids(void *, uint16_t *onid, uint16_t *tsid) {
  *onid = 1;
  *tsid = 2;
  return 0;
}
inline const DeliverySystem *tsDelivery(void *) { return &delivery; }
inline intptr_t start(const char *address, uintptr_t, uintptr_t, int, void *) {
  if (std::strlen(address) >= DVB_CONVERTED_ADDRESS_SIZE) __builtin_trap();
  return 1;
}
inline DvbSiPartsNeighbour parts = [] {
  DvbSiPartsNeighbour p{};
  p.nitFindTS = findTs;
  p.tsGetIds = ids;
  p.tsGetDelivery = tsDelivery;
  p.dsmccDownloadStart = start;
  return p;
}();
}  // namespace addressfuzz

extern "C" const DvbSiPartsNeighbour *dvbsi_parts(void) { return &addressfuzz::parts; }
// No DSM-CC manager's carousel entries: a carousel open finds none.
extern "C" const DvbPmtCarouselEntries *dvbpmt_carousels(void) {
  static const DvbPmtCarouselEntries none{};
  return &none;
}

// The process-wide SI manager: the NIT manager and current TS stand-ins above.
inline DvbSiManager *g_si = [] {
  auto *si = static_cast<DvbSiManager *>(std::calloc(1, sizeof(DvbSiManager)));
  si->nitManager = si;
  si->currentTS = &addressfuzz::ts;
  return si;
}();
extern "C" DvbSiManager *DvbSiManager_getHandle(void) { return g_si; }
