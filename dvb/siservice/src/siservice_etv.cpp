// The interactive (ETV) application of a service: the object-carousel application the NIT's
// linkage names (ETV-O) before the service's own (ETV-S), checked before it is handed out.
#include "dsmcc_manager.h"
#include "dvb_ait.h"
#include "dvb_nit.h"
#include "dvb_siservice.h"
#include "dvbc_log.h"

namespace {

// NIT local property: the ids of the linkage of type 0x8A (original network, TS, service).
constexpr int kNitApplicationLinkage = 22;
// Application property: the control code (1 autostart).
constexpr int kAppControlCode = 11;

}  // namespace

extern "C" SDTService *DvbSiManager_getETVApplication(DvbSiManager *si, uint16_t originalNetworkId,
                                                      uint16_t transportStreamId, uint16_t serviceId,
                                                      void **application) {
  if (!si) return nullptr;
  uint16_t linkage[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  if (DvbNitManager *nit = si->nitManager ? dvbnit_manager(si->nitManager) : nullptr)
    DvbNitManager_getLocalProp(nit, kNitApplicationLinkage, linkage);
  auto *dsmcc = static_cast<DSMCCManager *>(si->dsmccManager);
  DvbAitApp *chosen = nullptr;
  const int count = dsmcc ? DSMCCManager_getNumApps(dsmcc) : 0;
  for (int i = 0; i < count; ++i) {
    DvbAitApp *app = DSMCCManager_getApp(dsmcc, i);
    if (!app || app->original_network_id != originalNetworkId || app->transport_stream_id != transportStreamId) continue;
    if (app->service_id == linkage[2]) {
      DVBC_LOG("get ETV-O\n");
      chosen = app;
      break;
    }
    if (app->service_id == serviceId) chosen = app;
  }
  if (!chosen) {
    DVBC_LOG("[DVBCORE][MANUALSEARCH][DvbSiManager_getETVApplication]  Failed to get ETV-S  0x%x/0x%x/0x%x.\n",
             originalNetworkId, transportStreamId, serviceId);
    return nullptr;
  }
  uint32_t system = 0;
  if (!DvbAitApp_checkIapVersion(chosen, DVB_AIT_SYSTEM_VERSION, &system)) {
    DVBC_LOG("check IAP failed\n");
    return nullptr;
  }
  if (!DvbAitApp_checkAddressing(chosen)) {
    DVBC_LOG("check Addressing failed\n");
    return nullptr;
  }
  uint32_t control = 0;
  DvbAitApp_getProperty(chosen, kAppControlCode, &control);
  if (control != 1) {
    DVBC_LOG("check Control code failed\n");
    return nullptr;
  }
  SDTService *service =
      dvbsi_siGetService(si, chosen->original_network_id, chosen->transport_stream_id, chosen->service_id, 0);
  if (!service) {
    DVBC_LOG("[DVBCORE][MANUALSEARCH][DvbSiManager_getETVApplication]service==NULL!!!\n");
    return nullptr;
  }
  if (application) *application = chosen;
  return service;
}
