// The real functions behind the SI objects' table of fronts.
#include "dvbjsi_si.h"

#include "configure.h"
#include "dvb_si.h"
#include "dvbc_data.h"
#include "dvbc_search.h"
#include "dvbc_user.h"
#include "storage_manager.h"

namespace dvbjsi {

namespace {

// Gathers the platform's service-information, configuration, storage and application functions
// into one table of function pointers. Callers go through siFronts(), which hands out a changeable
// working copy, while realSiFronts() gives the constant original from which an entry can be put
// back. Four small adapters fit calls that need an extra handle or a cast to the table's shape.
int configGet(int item, int32_t *word) { return Configure_getValue(Configure_getApi(), item, word); }
int configSet(int item, intptr_t value) { return Configure_setValue(Configure_getApi(), item, value); }
// The storage call takes its value as an integer, so the text's address is cast to one and the
// type constant marks it as a string.
int storeText(const char *name, const char *text) {
  return StorageManager_setValue2(name, STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(text));
}
// The manager handle is fetched on each call and not kept; a null handle answers -1 and no
// property is set.
int siSetProperty(int id, uintptr_t value) {
  DvbSiManager *manager = DvbSiManager_getHandle();
  return manager ? DvbSiManager_setProperty(manager, id, value) : -1;
}

// The entries are matched by position, so their order must follow the members of SiFronts. Two
// neighbours with the same signature could trade places and still compile.
const SiFronts kRealSiFronts = {DVBSI_postSearch,
                                DVBSI_stopSearch,
                                DVBSI_tune,
                                DVBSI_skipCurrentDelivery,
                                DVBSI_dataControl,
                                DVBSI_timeUpdated,
                                DVBSI_haveSoundFile,
                                DVBSI_getNetworks,
                                DVBSI_getDeliveries,
                                DVBSI_getBouquetIds,
                                DVBSI_hasBouquet,
                                DVBSI_getCurrentNetwork,
                                DVBSI_getCurrentDelsys,
                                DVBSI_getNITVersion,
                                DVBSI_setNITVersion,
                                JSM_DVB_SI_getIRKeyService,
                                DVBSI_getMainDelivery,
                                DVBSI_setMainDelivery,
                                configGet,
                                configSet,
                                storeText,
                                siSetProperty,
                                DVBSI_getSatellites,
                                DVBSI_getTransponders,
                                DVBSI_getSatelliteName,
                                DVBSI_getSatelliteInfo,
                                DVBSI_getSatelliteList,
                                DVBSI_deleteSatellites,
                                DVBSI_setSatelliteProperty,
                                DVBSI_saveSatellites,
                                DVBSI_addTransponder,
                                DVBSI_setTransponderProperty,
                                DVBSI_deleteTransponders,
                                DVBSI_getNetworkName,
                                DVBSI_getDeliveryTS,
                                DVBSI_getSignalState,
                                DVBSI_getBouquetName,
                                DVBSI_getBouquetServices,
                                APPMGR_getAppName,
                                APPMGR_getAppPath,
                                APPMGR_closedNotify};
// A full copy, so changing an entry here leaves the table above as it was.
SiFronts g_siFronts = kRealSiFronts;

}  // namespace

SiFronts &siFronts() { return g_siFronts; }
const SiFronts &realSiFronts() { return kRealSiFronts; }

}  // namespace dvbjsi
