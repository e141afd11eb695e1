// The loader stream and the hand-over of the DVB core's resources.
#include <cstdint>

#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "module_dvb_record.h"
#include "module_dvb_services.h"

namespace {

constexpr const char *kTag = "[RAZEVA][DVBMESSAGE]";
constexpr int kNitManagerProperty = 501;

DvbNitManager *nitManager(ModuleDvb *me) {
  void *handle = nullptr;
  if (!me || !me->si || DvbSiManager_getProperty(me->si, kNitManagerProperty, &handle) != 0) return nullptr;
  return dvbnit_manager(handle);
}

}  // namespace

extern "C" int ModuleDvb_getLoaderStream(void) {
  ModuleDvb *me = moduleDvbOrInstance(nullptr);
  DvbNitManager *nit = nitManager(me);
  DvbTSManager *ts = nit ? DvbNitManager_getLoaderTS(nit) : nullptr;
  int result = -1;
  if (ts) {
    DVBC_LOG("%s[tavrixtvDVB] get loader stream success\n", kTag);
    uint16_t pid = 0;
    auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts));
    if (pat && DvbPatManager_findStreamPid(pat, me->loaderIds[2], static_cast<uint8_t>(me->loaderIds[3]), &pid) > 0)
      result = pid;
  }
  DVBC_LOG("%s[tavrixtvDVB] get result = %d\n", kTag, result);
  return result;
}

extern "C" int tavrix_dvb_disable_resource(void) {
  DVBC_LOG("%stavrix_dvb_disable_resource enter\n", kTag);
  DvbServicePlayManager_stopAV(1);
  dvbcore_avmgr_releaseDevice(dvbcore_avmgr_getHandle());
  DvbSiManager_disableResource();
  DVBC_LOG("%stavrix_dvb_disable_resource out\n", kTag);
  return 1;
}

extern "C" int tavrix_dvb_enable_resource(void) {
  DVBC_LOG("tavrix_dvb_enable_resource enter\n");
  DvbSiManager_enableResource();
  DVBC_LOG("%stavrix_dvb_enable_resource out\n", kTag);
  return 1;
}
