// What the acquisition fuzz targets (DSI, DII and DDB parsing over the real controller) need
// beside the carousel targets' environment: the DVB core around the controller answering as a
// box with free filter slots, no service record, no settings and a timer list that never
// fires, and a fresh controller over an empty RAM cache for each input. Included once, by each
// target's source.
#pragma once

#define CAROUSEL_FUZZ_REAL_CONTROLLER 1
#include "carousel_fuzz_env.h"
#include <algorithm>

#include "configure.h"
#include "device_manager.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_alarm_and_timer.h"
#include "dvb_nit.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_device.h"
#include "file_manager.h"
#include "uvo_ffs.h"

namespace fuzzenv {

// A controller of the fixture carousel (service 0x101, component 0x0a, PID 0x70) over an
// empty cache; deleted with everything it made when the input is done.
struct FreshController {
  FreshController() {
    mountCache();
    const DvbCarouselOpenRequest r{.type = 6, .tableId = 0x3B, .pid = 0x70, .frequency = 474000,
                                   .originalNetworkId = 1, .transportStreamId = 1, .serviceId = 0x0101,
                                   .componentTag = 0x0a};
    c = DSMCCOCCtrl_new(nullptr, &r);
    if (!c) std::abort();
  }
  ~FreshController() { DSMCCOCCtrl_delete(c); }
  DSMCCOCCtrl *c = nullptr;
};

int g_nextFilter = 0;
DvbTimer g_timer{};

// A message of the input: a 2-byte length then its bytes, cut to what is left; false at the end.
inline bool nextMessage(const uint8_t *&at, const uint8_t *end, const uint8_t *&message, int &length) {
  if (end - at < 2) return false;
  const size_t want = static_cast<size_t>(at[0] << 8 | at[1]);
  at += 2;
  length = static_cast<int>(std::min<size_t>(want, static_cast<size_t>(end - at)));
  message = at;
  at += length;
  return true;
}

// Each message of the input handed to `take` as an exact-size copy, so that a read past it
// is caught.
template <typename Take>
void eachMessage(const uint8_t *input, size_t size, Take take) {
  const uint8_t *at = input;
  const uint8_t *message = nullptr;
  int length = 0;
  while (nextMessage(at, input + size, message, length)) {
    std::vector<uint8_t> copy(message, message + length);
    take(copy);
  }
}

}  // namespace fuzzenv

extern "C" {
int Configure_getValue(ConfigureApi *, int32_t, void *) { return -1; }
#ifndef DSMCC_FUZZ_BY_URL  // the download target names its carousel by address
void *DSMCCManager_getObjectCarouselByURL(const char *) { return nullptr; }
#endif
int DSMCCManager_getProperty(DSMCCManager *, int, void *) { return -1; }
int DSMCCManager_notify(DSMCCManager *, int, uintptr_t) { return 0; }
int DSMCCManager_setProperty(DSMCCManager *, int, uintptr_t) { return -1; }
int DSMCCManager_getAppProp(DSMCCManager *, DSMCCOCCtrl *, int, void *) { return -1; }
#ifndef DSMCC_FUZZ_FILE_SERVER  // the target over the file descriptors links the real one
void DSMCCManager_carouselGone(DSMCCOCCtrl *) {}
#endif
int DVBSetting_getProperty(int, void *) { return -1; }
void *DeviceManager_getFileManager(void) { return nullptr; }
int FileManager_ioctl(FileManager *, int, void *) { return -1; }
void DvbDevice_lock(void) {}
void DvbDevice_unlock(void) {}
// One thread: the path lookups' core lock has nothing to keep out.
void dvbcore_lock(void) {}
void dvbcore_unlock(void) {}
int dvbcore_lockHeldHere(void) { return 0; }
DvbNitManager *dvbnit_manager(void *) { return nullptr; }
DvbTSManager *DvbNitManager_findTS(DvbNitManager *, uint16_t *, uint16_t *, uint32_t) { return nullptr; }
uint32_t DvbTSManager_getFrequency(DvbTSManager *) { return 0; }
int DvbTSManager_matchIds(DvbTSManager *, uint16_t, uint16_t) { return 0; }
int DvbSiManager_addFilter(DvbSiManager *, const DvbFilterRequest *) {
  fuzzenv::g_nextFilter = fuzzenv::g_nextFilter % 127 + 1;
  return fuzzenv::g_nextFilter;
}
int DvbSiManager_removeFilter(DvbSiManager *, int) { return 0; }
int DvbSiManager_getProperty(DvbSiManager *, int, void *) { return -1; }
int DvbSiManager_getHiddenSearchFlag(DvbSiManager *) { return 0; }
int judgeTune(DvbSiManager *, uint16_t, uint16_t, uint16_t, int) { return 0; }
int DvbSiManager_ioctl(DvbSiManager *, int, uintptr_t) { return 0; }
int64_t DvbTime_getBroadcastTimeOffset(void) { return 0; }
SDTService *DvbSiManager_getService(DvbSiManager *, uint16_t, uint16_t, uint16_t, uint32_t) { return nullptr; }
int32_t DvbSiManager_operatorCode(DvbSiManager *) { return 0; }
int SDTService_getProperty(SDTService *, int, void *) { return -1; }
DvbTimer *DvbTimer_register(void *priv, DvbTimerCallback callback) {
  fuzzenv::g_timer.priv = priv;
  fuzzenv::g_timer.callback = callback;
  return &fuzzenv::g_timer;
}
int DvbTimer_unregister(DvbTimer *timer) { return timer ? 0 : -1; }
int dvb_convertDvbString(char *dst, const unsigned char *src, int len, int dstSize) {
  if (!dst || dstSize <= 0) return 0;
  const int n = std::max(0, std::min(len, dstSize - 1));
  if (n) std::memcpy(dst, src, static_cast<size_t>(n));
  dst[n] = 0;
  return n;
}
uint32_t dvb_crc32(const uint8_t *, int) { return 0; }
int dvbcore_carouselHook(uintptr_t) { return 0; }
int dvbcore_demuxRepopModule(int, int) { return -1; }
long dvbcore_heap_usedSize(void) { return 0; }
char *dvbcore_strdup(const char *text, const char *, int) { return text ? strdup(text) : nullptr; }
int sdk_ffs_dir_remove(const char *path) { return UvoFFS_removeDir(fuzzenv::g_cache, path); }
// The cache's room (a purge before each write) over the same RAM cache, with no other carousel.
int DSMCCManager_getAllObjectCarousel(DSMCCManager *, void **, int) { return 0; }
int sdk_ffs_free_space(int) { return UvoFFS_freeSpace(fuzzenv::g_cache); }
int sdk_ffs_total_space(int) { return UvoFFS_totalSpace(fuzzenv::g_cache); }
int sdk_ffs_list_sys(int, char ***names, int *count) { return UvoFFS_list(fuzzenv::g_cache, names, count); }
int sdk_ffs_dir_open(const char *path, const char *) { return UvoFFS_openDir(fuzzenv::g_cache, path); }
int sdk_ffs_dir_read(int h, UvoFFSDirEntry *entry) { return UvoFFS_readDir(fuzzenv::g_cache, h, entry); }
int sdk_ffs_dir_close(int h) { return UvoFFS_closeDir(fuzzenv::g_cache, h); }
const char *sdk_ini_getString(const char *) { return nullptr; }
long long sdk_ini_getMs(const char *, long long fallback) { return fallback; }
}
