// Small values between callers and the SI engine (see dvbc_si_values.h).
#include "dvbc_si_values.h"

#include <cstring>

#include "dvb_nit.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_guards.h"
#include "dvbc_list.h"
#include "dvbc_lists.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"

namespace {

constexpr int kTimeShiftFlag = 93, k3DService = 108;
constexpr int kVodStreamCount = 626, kVodStreamAdd = 627, kVodStreamAt = 628, k3DPlayMode = 636;
constexpr int kNitHandle = 501, kCurrentIds = 510, kEitData = 591;
constexpr int kRegionId = 30;
constexpr int kEitReceived = 34;
constexpr uint32_t kTimeShiftBit = 1u << 13;
constexpr uintptr_t kWindowType = 5, kSet3DFormat = 28;
constexpr int kPlayingService = 3;

DvbSiManager *si() { return dvbsi_siManager(); }

}  // namespace

extern "C" {

int DVBSI_setServiceTimeShiftFlag(SDTService *service, int flag) {
  if (!service) return 0;
  dvbcore::CoreGuard core;
  SDTService_setProperty(service, kTimeShiftFlag, static_cast<uintptr_t>(flag), 0);
  uint16_t ids[3] = {};
  SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
  DvbShell *shell = dvbsi_shell();
  if (!shell) return 0;
  BrellianService key{};
  key.originalNetworkId = ids[0];
  key.transportStreamId = ids[1];
  key.serviceId = ids[2];
  dvbcore::ShellGuard guard;
  auto *copy = reinterpret_cast<DvbShellService *>(
      DvbcList_find(shell->lists[DVBSI_LIST_SERVICES], reinterpret_cast<uintptr_t>(&key), dvbsi_compareServiceIds));
  if (!copy) return 0;
  copy->service.flags = (copy->service.flags & ~kTimeShiftBit) | ((flag & 1) ? kTimeShiftBit : 0);
  return 1;
}

int DVBSI_VodEleStream_reset(void) {
  dvbcore::CoreGuard core;
  if (DvbSiManager *m = si()) DvbSiManager_setProperty(m, kVodStreamAdd, 0);
  DVBC_LOG("[DVBC_SI] DVBSI_VodEleStream_reset OVER !\n");
  return 1;
}

int DVBSI_setVodEleStream_byIndex(int pid, int streamType, int codingType, int originalType) {
  DVBC_LOG("[DVBC_SI] DVBSI_setVodEleStream_byIndex pid/type/ctype/otype = %d/%d/%d/%d !\n", pid, streamType,
           codingType, originalType);
  const uint16_t stream[4] = {static_cast<uint16_t>(pid), static_cast<uint16_t>(streamType),
                              static_cast<uint16_t>(codingType), static_cast<uint16_t>(originalType)};
  {
    dvbcore::CoreGuard core;
    if (DvbSiManager *m = si()) DvbSiManager_setProperty(m, kVodStreamAdd, reinterpret_cast<uintptr_t>(stream));
  }
  DVBC_LOG("[DVBC_SI] DVBSI_setVodEleStream_byIndex OVER !\n");
  return 1;
}

int DVBSI_getVodEleStream_byIndex(uint16_t *pair, int index) {
  DVBC_LOG("[DVBC_SI] DVBSI_getVodEleStream_byIndex in i = %d !\n", index);
  dvbcore::CoreGuard core;
  DvbSiManager *m = si();
  if (!pair) {
    int32_t count = 0;
    if (m) DvbSiManager_getProperty(m, kVodStreamCount, &count);
    return count;
  }
  if (!m || index < 0 || index > 0xFFFF) return -1;
  uint16_t stream[4] = {static_cast<uint16_t>(index)};
  DVBC_LOG("[DVBC_SI] DVBSI_getVodEleStream_byIndex DVB_PROPERTY_GET_AUDIO_STREAM in i = %d !\n", index);
  if (DvbSiManager_getProperty(m, kVodStreamAt, stream) != 0) return -1;
  DVBC_LOG("[DVBC_SI] AUDIO_STREAM: pid/type/ctype/otype = %d/%d/%d/%d !\n", stream[0], stream[1], stream[2],
           stream[3]);
  pair[0] = stream[0];
  pair[1] = stream[3];
  DVBC_LOG("[DVBC_SI] DVBSI_getVodEleStream_byIndex OVER !\n");
  return 0;
}

int DVBSI_set3DPlayMode(int flag) {
  dvbcore::CoreGuard core;
  DvbSiManager *m = si();
  if (m) DvbSiManager_setProperty(m, k3DPlayMode, static_cast<uintptr_t>(flag));
  if (flag) {
    DVBC_LOG("DVBSI_set3DPlayMode..........flag = %d", flag);
    return 0;
  }
  const uintptr_t sample = dvbcore_avmgr_getSample(dvbcore_avmgr_getHandle(), kWindowType, 0);
  uint16_t ids[3] = {};
  uintptr_t format = 0;
  if (ModuleDvb_getValue(kPlayingService, ids) == 1 && m) {
    SDTService *current = DvbSiManager_getService(m, ids[0], ids[1], ids[2], 0);
    int32_t threeD = 0;
    if (current && SDTService_getProperty(current, k3DService, &threeD) == 0 && threeD) format = 7;
  }
  DVBC_LOG("[DVBSI_set3DPlayMode]sample = %d--AVM_IOCTL_VIDEO_SET_3D_FORMAT = %d", static_cast<int>(sample),
           static_cast<int>(format));
  dvbcore_avmgr_displayCtl(sample, kSet3DFormat, format);
  DVBC_LOG("DVBSI_set3DPlayMode 0..........flag = %d", flag);
  return 0;
}

int DVBSI_get3DPlayMode(void) {
  dvbcore::CoreGuard core;
  int32_t flag = 0;
  if (DvbSiManager *m = si()) DvbSiManager_getProperty(m, k3DPlayMode, &flag);
  DVBC_LOG("DVBSI_get3DPlayMode..........flag = %d", flag);
  return flag;
}

int DVBSI_getSpecialData(char *buffer) {
  if (!buffer) return -1;
  dvbcore::CoreGuard core;
  buffer[0] = '\0';
  void *handle = nullptr;
  DvbSiManager *m = si();
  DvbNitManager *nit = m && DvbSiManager_getProperty(m, kNitHandle, &handle) == 0 ? dvbnit_manager(handle) : nullptr;
  const char *region = nullptr;
  if (nit) DvbNitManager_getLocalProp(nit, kRegionId, &region);
  DVBC_LOG("[DVB.getSpecialData] regionid = %s!\n", region ? region : "");
  dvbsi_copyText(buffer, 16, region);
  DVBC_LOG("[DVB.getSpecialData] regionid = %s!\n", buffer);
  return 0;
}

int DVBSI_releaseEpgMemory(void) {
  if (!dvbsi_shell() || dvbcore_event_isReclaiming()) return 0;
  dvbcore::CoreGuard core;
  DvbSiManager *m = si();
  void *data = nullptr;
  if (!m || DvbSiManager_getProperty(m, kEitData, &data) != 0 || !data) return 0;
  DvbEitData *eit = static_cast<DvbEitData *>(data);
  DvbEitData_setProperty(eit, kEitReceived, 0);
  DvbEitData_resetSections(eit);
  uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  DvbSiManager_getProperty(m, kCurrentIds, ids);
  DvbEitData_cleanMemory(eit, ids[0], ids[1]);
  return 1;
}

}  // extern "C"
