// The steps that the other parts of the CA module give the manager's start, stop and timer
// dispatch. Each part puts its functions into its entries here; an empty entry is skipped.
#include <cstdlib>

#include "appcdca_gmjs.h"
#include "ca_flash.h"
#include "ca_internal.h"
#include "ca_monitor.h"
#include "ca_simulation.h"
#include "ca_smartcard.h"
#include "ca_widget.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "cdca_prompts.h"
#include "cdca_service.h"

namespace {
int flashOnTimer(CAManager *m, int type, uintptr_t p1, uintptr_t p2) { return CAManager_thirdflash_ontimer(m, type, p1, p2); }
// A tester's key (p1) for the simulated kernel.
int kernelNotifyTest(int, uintptr_t key, uintptr_t) { return CDca_notify_test(0, static_cast<int>(key)); }
// The adapter's area code (decimal text) as the number the manager's slot hands out.
int cardAreaCode(int which, uint32_t *areaCode) {
  char text[16] = {};
  const int ret = CAManager_CDCA_getCardAreaCode(which, text);
  if (ret == 0) *areaCode = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  return ret;
}
}  // namespace

extern "C" CaManagerSteps CaManagerSteps_builtin(void) {
  CaManagerSteps s{};
  s.flashGetInfo = CAManager_thirdflash_get_info;
  s.flashCheck = CAManager_thirdflash_check;
  s.flashOnTimer = flashOnTimer;
  s.flashFlush = CAManager_thirdflash_flush;
  s.flashDestroy = CAManager_thirdflash_destroy;
  s.widgetNew = CAManager_widget_new;
  s.widgetDestroy = CAManager_widget_destroy;
  s.widgetProcEvent = CAManager_widget_procEvent;
  s.kernelInit = CAManager_cdca_init;
  s.kernelDestroy = CAManager_cdca_destroy;
  s.kernelNotifyTest = kernelNotifyTest;
  s.kernelProcEvent = CAManager_cdca_procEvent;
  s.kernelWidgetProcEvent = CAManager_cdca_widgetProcEvent;
  s.kernelOnKey = CAManager_cdca_keyEvent;
  s.cdcaScTransferTry = CAManager_cdca_sc_transfer_try;
  s.cdcaGetBouquetId = CAManager_CDCA_getBouquetId;
  s.cdcaGetEntitleIds = CAManager_CDCA_getEntitleId;
  s.cdcaOperatorInfos = CAManager_CDCA_getOperatorInfos;
  s.cdcaSerialNumber = CAManager_CDCA_GetSerialNumber;
  s.cdcaGetCardAreaCode = cardAreaCode;
  s.cdcaStartService = CAManager_cdca_start_service;
  s.cdcaStopService = CAManager_cdca_stop_service;
  s.cdcaPmtCtrl = CAManager_cdca_pmt_ctrl;
  s.cdcaCatCtrl = CAManager_cdca_cat_ctrl;
  s.cdcaDataDecryPmtCtrl = CAManager_cdca_dataDecry_pmt_ctrl;
  s.monitorTryAdd = CAManager_monitor_try_add;
  s.monitorClear = CAManager_monitor_clear;
  s.descramblerFlush = CAManager_descrambler_flush;
  s.smartcardNew = CAManager_smartcard_new;
  s.smartcardDestroy = CAManager_smartcard_destroy;
  s.simulationInit = CAS_Simulation_Init;
  s.simulationExit = CAS_Simulation_Exit;
  return s;
}

CaManagerSteps g_caManagerSteps = CaManagerSteps_builtin();
