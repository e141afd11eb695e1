// The late slots of the "dvbcore" table: the names of the table's 91 slots, which of them
// come with later modules, and the entries those modules fill (dvbcore_setLateSlot). They
// sit below the engine so that every layer may fill a slot; the table itself, whose late
// slots call dvbcore_callLateSlot, is the shell's (dvbc_interface.cpp).
#include "dvbc_late_slots.h"

#include <atomic>

#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"

namespace {

constexpr const char *kSlotNames[DVBCORE_INTERFACE_SLOTS] = {
    "DvbSiManager_getHandle", "DvbSiManager_getProperty", "DvbSiManager_setProperty", "DvbSiManager_getService",
    "DvbSiManager_addFilter", "DvbSiManager_removeFilter", "SDTService_getProperty", "DvbNitManager_findTS",
    "DvbTSManager_getPat", "DvbMonitorMgr_getHandle", "DvbMonitorMgr_setProperty", "DvbMonitorMgr_postMessage",
    "DvbSdtManager_getServiceByIndex", "DvbSdtManager_getServiceCount", "DvbTSManager_getSdt", "DvbSiManager_ioctl",
    "tavrix_add_filter", "tavrix_remove_filter", "DvbServicePlayManager_playSelectAV", "DvbServicePlayManager_open",
    "DvbServicePlayManager_stopAV", "dvbcore_ocServerSend", "dvbcore_ocServerClose", "dvbcore_ocServerGetSize",
    "dvbcore_ocServerRecv", "dvbcore_ocServerStart", "DvbSiManager_disposeURL", "dvbcore_ocServerPoll",
    "tstv_setChannelList", "DvbSiManager_closeService", "DvbServicePlayManager_playVOD", "DVB_requestDMXPrivateData",
    "DvbSiManager_getProperty", "dsmcc_download_setProperty", "dvbsi_upgrade_pause", "dvbsi_upgrade_resume",
    "ModuleDvb_getLoaderStream", "DVBSI_openService", "DVBSI_tune", "dvbcore_ocDownloadStart",
    "dvbcore_postCommand", "DvbPmtManager_updatePmtParam", "dvbcore_notify_message", "DVBSI_getPinyin",
    "", "tavrix_string_to_id", "USERS_updateDefaultAudioMode", "",
    "DVBSI_setMainFrequency", "dsmcc_parseDvbUrl", "tavrix_add_filter", "tavrix_remove_filter",
    "dvb_local_add_filter", "dvb_local_remove_filter", "dvb_crc32", "DVB_requestData",
    "ModuleDvb_getValue", "APPMGR_openFile", "APPMGR_readFile", "APPMGR_closeFile",
    "APPMGR_disposeAppURL", "APPMGR_loadStream", "DvbSiManager_fileDownload", "convert_delivery_to_dvb",
    "DVBSI_videoControl", "DVBSI_getNetworkIds", "DVBSI_suspend", "DvbLoader_setProperty",
    "DvbLoader_getProperty", "DvbDevice_getSignalState", "DVBSI_checkSearchBusy", "DVBSI_stopSearch",
    "DvbUser_setProperty", "DvbUser_getProperty", "DvbUser_getVolume", "DvbUser_setVolume",
    "DVBPLAY_stopAV", "DVBSI_getTimeZone", "EPGEvent_getProperty", "DvbEitData_getProperty",
    "DvbSiManager_vacateEitEvents", "dvbcore_enterEpgMode", "dvbcore_getEitData", "DvbSiManager_openFile",
    "DvbSiManager_readFile", "DvbSiManager_closeFile", "APPMGR_ConverNGBUrl", "createGlobalCarousel",
    "destroyGlobalCarousel", "dsmcc_refreshGlobalCarousels", "dsmcc_oc_getProperty",
};

std::atomic<DvbcLateSlotFn> g_late[DVBCORE_INTERFACE_SLOTS];
int g_lateOnce[DVBCORE_INTERFACE_SLOTS];

}  // namespace

extern "C" const char *dvbcore_slotName(int slot) {
  return slot >= 0 && slot < DVBCORE_INTERFACE_SLOTS ? kSlotNames[slot] : nullptr;
}

// The slots the table fills with the core's own functions, and the two empty ones (44, 47,
// nameless), are not late.
extern "C" int dvbcore_isLateSlot(int slot) {
  if (slot < 0 || slot >= DVBCORE_INTERFACE_SLOTS || !kSlotNames[slot][0]) return 0;
  switch (slot) {
    case 0: case 1: case 2: case 4: case 5: case 6: case 8: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 32: case 34: case 35: case 40: case 41: case 42: case 43: case 50: case 51: case 52:
    case 53: case 54: case 66: case 69: case 77: case 80: case 81: case 82:
      return 0;
    default: return 1;
  }
}

extern "C" int dvbcore_lateSlotFilled(int slot) {
  return dvbcore_isLateSlot(slot) && g_late[slot].load() != nullptr ? 1 : 0;
}

extern "C" int dvbcore_setLateSlot(int slot, DvbcLateSlotFn f) {
  if (!dvbcore_isLateSlot(slot)) return 0;
  g_late[slot].store(f);
  return 1;
}

extern "C" uintptr_t dvbcore_callLateSlot(int slot, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e,
                                          uintptr_t f) {
  if (DvbcLateSlotFn fn = g_late[slot].load()) return fn(a, b, c, d, e, f);
  dvbcore_neighbourAbsent(kSlotNames[slot], &g_lateOnce[slot]);
  return 0;
}
