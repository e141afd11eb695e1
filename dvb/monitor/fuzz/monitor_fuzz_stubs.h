// The surroundings of the monitors' fuzz targets: the SI manager, NIT manager, configuration,
// heap, log and neighbour calls as stubs over plain memory, so that the monitor manager, the
// monitors, the loader record and the descriptor parsers run as they are. The operator code,
// the platform verdict and whether a current stream with a playing service is there are set
// by the target. Included by one source of each target.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "configure.h"
#include "dvb_bat.h"
#include "dvb_delivery.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_sdt_property.h"
#include "dvb_table_links.h"
#include "dvb_si.h"
#include "dvb_tdt.h"
#include "dvb_ts.h"
#include "dvb_vod.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbcore_heap_stubs.h"
#include "dvbsi_filter.h"

namespace {
int32_t g_operator = 0;
DvbSiManager g_si{};
DeliverySystem g_delivery{};
void *g_loader = nullptr;
uint32_t g_sink = 0;  // what the stubs read of their arguments
// The section targets of the other monitors set this: a current stream on a frequency, with
// an SDT holding one service, the playing one, whose first stream is on 0x1F00.
bool g_streams = false;
alignas(8) unsigned char g_stream[64];
alignas(8) unsigned char g_streamSdt[64];
SDTService g_service{};
DvbBouquet g_bouquet{};
DvbBouquetTS g_bouquetTs{};
// The start-up tasks' targets set this: one start-up frequency (the main one) for each task.
bool g_startUpLists = false;
StartUpDelivery g_startUpDelivery{};
}  // namespace

extern "C" {
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
int sdk_debug_enabled(const char *, int, int *) { return 1; }
void sdk_printfAt(const char *, int, const char *format, ...) {
  // The log lines are formatted, so that a format that reads past its arguments is caught.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
}
int64_t sdk_time_getMs(void) { return 1000000; }
void dvbcore_lock(void) {}
void dvbcore_unlock(void) {}
int dvbcore_isLocked(void) { return 1; }
int dvbcore_lockHeldHere(void) { return 1; }
int dvbcore_setLateSlot(int, DvbcLateSlotFn) { return 0; }
int dvbcore_changeFilter(uintptr_t, const void *) { return 0; }
int dvbcore_broadcastMessage(int, uintptr_t, uintptr_t) { return 0; }
void dvbcore_neighbourAbsent(const char *, int *) {}
int sdk_queryModule(const char *, void **) { return 0; }
int tavrix_porting_system_get_info(int, char *buffer, int length) {
  if (buffer && length > 0) std::snprintf(buffer, static_cast<size_t>(length), "42");
  return 2;
}
int tavrix_upgrade_check(const void *, int) { return -1; }
int tavrix_porting_system_set_info(int, const void *, int) { return 0; }
int tavrix_upgrade_start(const void *, int) { return -1; }
int dvb_convertDvbString(char *dst, const unsigned char *src, int len, int dstSize) {
  const int n = len < dstSize - 1 ? len : dstSize - 1;
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
  dst[n > 0 ? n : 0] = 0;
  return n;
}

DvbSiManager *DvbSiManager_getHandle(void) { return &g_si; }
int DvbSiManager_getProperty(DvbSiManager *, int id, void *out) {
  void *p = nullptr;
  if (id == 503) p = &g_delivery;
  if (id == 604) p = g_loader;
  if (g_streams && (id == 501 || id == 502 || id == 508)) p = g_stream;
  if (id == 503 || id == 604 || id == 501 || id == 502 || id == 508) {
    std::memcpy(out, &p, sizeof p);
    return 0;
  }
  if (id == 617) {
    const uint32_t main[3] = {g_streams ? 0x4740000u : 0u, 0, 0};
    std::memcpy(out, main, sizeof main);
    return 0;
  }
  std::memset(out, 0, 4);
  return 0;
}
int DvbSiManager_ioctl(DvbSiManager *, int, uintptr_t) { return 0; }
int DvbSiManager_setProperty(DvbSiManager *, int, uintptr_t) { return 0; }
// The time monitors' sections are not fuzzed here (the DVB core fuzzes its time parsers).
int DvbTime_parseTdt(const uint8_t *, int, DvbTimeRecord *) { return DVB_TIME_NOT_TABLE; }
int DvbTime_parseTot(const uint8_t *, int, DvbTimeRecord *, int *) { return DVB_TIME_NOT_TABLE; }
int DvbSiManager_addFilter(DvbSiManager *, const DvbFilterRequest *) { return 1; }
int DvbSiManager_removeFilter(DvbSiManager *, int) { return 0; }
DvbFilterRequest *DvbSiManager_getFilterInfo(DvbSiManager *, int) { return nullptr; }
int DvbSiManager_getFilterUseCount(DvbSiManager *, int) { return 0; }
int DvbSiManager_getDeliveryCount(DvbSiManager *) { return 1; }
SDTService *DvbSiManager_getService(DvbSiManager *, uint16_t, uint16_t, uint16_t, uint32_t) { return nullptr; }
int SDTService_getProperty(SDTService *, int id, void *out) {
  if (id == SERVICE_PROP_STREAM_PID) {
    const int32_t pid = 0x1F00;
    std::memcpy(out, &pid, sizeof pid);
  }
  return 0;
}
int SDTService_setProperty(SDTService *, int, uintptr_t, uintptr_t) { return 0; }
void DvbTSManager_getIds(DvbTSManager *, uint16_t *onid, uint16_t *tsid) {
  *onid = 1;
  *tsid = 2;
}

// No PAT, SDT or PMT handle behind the current stream; the AV manager answers no PIDs.
void *DvbTSManager_getPat(DvbTSManager *) { return nullptr; }
DvbSdtManager *DvbTSManager_getSdt(DvbTSManager *) {
  return g_streams ? reinterpret_cast<DvbSdtManager *>(g_streamSdt) : nullptr;
}
int DvbPatManager_getProperty(DvbPatManager *, int, void *) { return -1; }
uint16_t DvbPatManager_getTsId(DvbPatManager *) { return 0; }
int DvbTSManager_getLocalProp(DvbTSManager *, int, void *) { return -1; }
uint32_t DvbTSManager_getFrequency(DvbTSManager *) { return 0; }
DeliverySystem *DvbTSManager_getDeliverySystem(DvbTSManager *) { return nullptr; }
int DvbSiManager_tune(DvbSiManager *, uint32_t, uint32_t, uint8_t, const DVBDelSys *) { return 0; }
const DvbTableLinks *dvb_tableLinks(void) {
  static const DvbTableLinks links{};
  return &links;
}
DvbTSManager *DvbNitManager_findTS(DvbNitManager *, uint16_t *, uint16_t *, uint32_t) {
  return g_streams ? reinterpret_cast<DvbTSManager *>(g_stream) : nullptr;
}
SDTService *DvbSdtManager_getService(DvbSdtManager *, uint16_t, uint16_t, uint16_t) {
  return g_streams ? &g_service : nullptr;
}
int DvbPmtManager_updatePmtParam(const uint8_t *, int length) { return length; }
uintptr_t dvbcore_avmgr_ioctl(uintptr_t, uintptr_t, uintptr_t) { return 0; }

// The playing service and the user database: none (nothing playing, no bouquet taken).
int ModuleDvb_getValue(int, void *out) {
  if (!g_streams) return 0;
  const uint16_t ids[3] = {1, 2, 0x65};
  std::memcpy(out, ids, sizeof ids);
  return 1;
}
int dvbcore_userGetProperty(void *, int, intptr_t *out) {
  if (!g_streams) return -1;
  out[0] = 1;
  return 0;
}

// The BAT manager: its bouquet and stream records are the stubs' own.
DvbBatManager *dvbbat_manager(void *handle) { return g_streams ? static_cast<DvbBatManager *>(handle) : nullptr; }
int DvbBatManager_getProperty(DvbBatManager *, int, void *) { return 0; }
DvbBouquet *DvbBatManager_obtainBouquet(DvbBatManager *, uint16_t) { return g_streams ? &g_bouquet : nullptr; }
DvbBouquetTS *DvbBouquet_obtainTS(DvbBouquet *, uint16_t, uint16_t) { return g_streams ? &g_bouquetTs : nullptr; }
void DvbBatManager_parseDescriptors(DvbBouquetTS *, const uint8_t *, int, DvbBatManager *) {}

int Configure_getValue(ConfigureApi *, int32_t id, void *out) {
  if (id == 89 || id == 101 || id == 91 || id == 100 || id == 301 || id == 302) {
    const StartUpDelivery *record = g_startUpLists && (id == 301 || id == 302) ? &g_startUpDelivery : nullptr;
    std::memcpy(out, &record, sizeof record);
    return 0;
  }
  const int32_t v = id == 2 ? g_operator : id == 119 ? 3 : (id == 294 || id == 295) && g_startUpLists ? 1 : 0;
  std::memcpy(out, &v, sizeof v);
  return 0;
}
int Configure_getSearchDeliveryValue(const SearchDeliveryRecord *, int32_t, uint32_t *out) { return *out = 0; }
int Configure_getMonitorDeliveryValue(const MonitorDeliveryRecord *, int32_t, uint32_t *out) { return *out = 0; }
int Configure_getLoaderStartUpValue(const StartUpPidDelivery *, int32_t, uint32_t *out) { return *out = 0; }
int Configure_getNitStartUpValue(const StartUpDelivery *, int32_t, uint32_t *out) { return *out = 0; }
int Configure_getBatStartUpValue(const StartUpDelivery *, int32_t, uint32_t *out) { return *out = 0; }

DvbNitManager *dvbnit_manager(void *handle) { return g_streams ? static_cast<DvbNitManager *>(handle) : nullptr; }
int DvbNitManager_getProperty(DvbNitManager *, int, void *) { return 0; }
int DvbNitManager_setProperty(DvbNitManager *, int, uintptr_t) { return 0; }
int DvbNitManager_getLocalProp(DvbNitManager *, int, void *) { return -1; }
int DvbNitManager_setLocalProp(DvbNitManager *, int, uintptr_t) { return 0; }
void DvbNitManager_setUpgradeService(DvbNitManager *, int, int) {}

int DeliverySystem_getProperty(const DeliverySystem *, int, void *out) {
  std::memset(out, 0, 4);
  return 0;
}
int DeliverySystem_setProperty(DeliverySystem *, int, uintptr_t) { return 0; }

// The VOD data manager and the skin module read what they are handed, as the real ones do.
int VodDataManager_setProperty(VodDataManager *, int kind, const void *value) {
  if (kind == 1 && value) {
    const auto *list = static_cast<const VodCenterList *>(value);
    for (int i = 0; i < list->count; ++i) g_sink += list->entries[i].frequency;
  } else if (kind == 11 && value) {
    g_sink += static_cast<const uint16_t *>(value)[2];
  }
  return 1;
}
AppDvbSkin *AppDvbSkin_getHandle(void) { return nullptr; }
int AppDvbSkin_setProperty(AppDvbSkin *, int, const char *text) { return text ? static_cast<int>(std::strlen(text)) : 0; }
}
