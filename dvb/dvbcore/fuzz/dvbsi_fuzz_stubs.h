// The SI engine's surroundings for the fuzz targets that run the real NIT manager, TS handles
// and table managers: the SI manager, configuration, module and loop calls as stubs (the
// operator code and search mode set by the target), and the SDK's host files as named byte
// strings in memory (g_files), so that the record files are read and written without a disk.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_si.h"
#include "dvbcore_interface.h"
#include "memory_files_stubs.h"

namespace {

int g_operator = 0;
int32_t g_searchMode = 0, g_simple = 0;
void *g_playing = nullptr;

}  // namespace

extern "C" {
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
int64_t sdk_time_getMs(void) { return 1000000; }
void sdk_hexdump(const char *, const void *, long) {}
uint32_t sdk_crc32_mpeg2(const void *, unsigned int) { return 0; }
int DVBSetting_getProperty(int, void *out) {
  if (out) std::memset(out, 0, 4);
  return 0;
}
DvbSiManager *g_si = nullptr;
DvbSiManager *DvbSiManager_getHandle(void) { return g_si; }
int32_t DvbSiManager_operatorCode(DvbSiManager *) { return g_operator; }
int32_t DvbSiManager_searchValue(DvbSiManager *, int kind) { return kind == 1 ? g_searchMode : 0; }
int DvbSiManager_getProperty(DvbSiManager *, int id, void *out) {
  if (id == 564 || id == 501 || id == 502 || id == 506 || id == 508 || id == 538 || id == 582 || id == 590 ||
      id == 604) {
    void *p = id == 564 ? g_playing : nullptr;
    std::memcpy(out, &p, sizeof p);
    return 0;
  }
  if (id == 551 || id == 552 || id == 553 || id == 612) {
    const uint16_t v = 1;
    std::memcpy(out, &v, sizeof v);
    return 0;
  }
  const int32_t v = id == 515 ? g_searchMode : id == 550 ? g_simple : id == 534 ? g_operator : 0;
  std::memcpy(out, &v, sizeof v);
  return 0;
}
int DvbSiManager_setProperty(DvbSiManager *, int, uintptr_t) { return 0; }
int DvbSiManager_getLocalProp(DvbSiManager *, int, void *) { return 0; }
int DvbSiManager_setLocalProp(DvbSiManager *, int, uintptr_t) { return 0; }
long dvbcore_heap_usedSize(void) { return 0; }
int dvbcore_setLateSlot(int, DvbcLateSlotFn) { return 0; }
int sdk_queryModule(const char *, void **) { return 0; }
int Configure_getSearchDeliveryValue(const SearchDeliveryRecord *, int32_t, uint32_t *out) {
  if (out) *out = 0;
  return 0;
}
int DvbSiManager_ioctl(DvbSiManager *, int, uintptr_t) { return 0; }
int DvbSiManager_addFilter(DvbSiManager *, const DvbFilterRequest *) { return 1; }
int DvbSiManager_removeFilter(DvbSiManager *, int) { return 0; }
int DvbTdtManager_proc(DvbTdtManager *, int, uintptr_t, uintptr_t) { return 0; }
int DvbTotManager_proc(DvbTotManager *, int, uintptr_t, uintptr_t) { return 0; }
int Configure_getValue(ConfigureApi *, int32_t, void *out) {
  if (out) std::memset(out, 0, 4);
  return 0;
}
int Configure_getServiceTypeMapping(ConfigureApi *, int32_t, int32_t *, int32_t *, uint8_t *) { return 0; }
int Configure_getStreamTypeMapping(ConfigureApi *, int32_t, uint8_t *, int32_t *) { return 0; }
uintptr_t dvbcore_avmgr_getHandle(void) { return 0; }
uintptr_t dvbcore_avmgr_getSample(uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t dvbcore_avmgr_open(uintptr_t, uintptr_t, uintptr_t) { return 0; }
uintptr_t dvbcore_avmgr_ioctl(uintptr_t, uintptr_t, uintptr_t) { return 0; }
int dvbcore_getShellLoop(int32_t *) { return 0; }
void dvbcore_lock(void) {}
void dvbcore_unlock(void) {}
int dvbcore_isLocked(void) { return 0; }
int McEventLoop_getCurrentId(void) { return 0; }
int McEvent_send(int, int, int, uintptr_t, uintptr_t, int *) { return 0; }
}

extern "C" {
void dvbcore_breakpointAlways(const char *, long, const char *, ...) {}
int Configure_setValue(ConfigureApi *, int32_t, intptr_t) { return 0; }
int DvbSiManager_getDeliveryCount(DvbSiManager *) { return 0; }
DeliverySystem *DvbSiManager_getDelivery(DvbSiManager *, int) { return nullptr; }
int DvbSiManager_getServiceCount(DvbSiManager *, int) { return 0; }
SDTService *DvbSiManager_getServiceByIndex(DvbSiManager *, int, int) { return nullptr; }
}

#include "dvb_sdt_property.h"
#include "dvb_tables_host.h"
#include "dvb_tdt.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"

// The host's entries these targets' sources do not call: the SDT manager by ids and the
// shell's filter change (the engine's and the AIT handles').
extern "C" DvbSdtManager *DvbSiManager_getSDT(DvbSiManager *, uint16_t, uint16_t) { return nullptr; }
extern "C" int dvbcore_changeFilter(uintptr_t, const void *) { return -1; }

// The tables, stream and network layers reach these stubs (and the real service records and time
// tables) through their host, so that they see the operator code and properties the input chose.
namespace {
const DvbTablesHost kFuzzTablesHost = DVB_TABLES_HOST_BY_NAME;
[[maybe_unused]] const bool g_fuzzTablesHost = (DvbTables_setHost(&kFuzzTablesHost), true);
}  // namespace
