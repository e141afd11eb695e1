#include "dvbsi_core_parts.h"

#include "app_engine.h"
#include "dsmcc.h"
#include "dvb_epg.h"
#include "dvb_service_play.h"
#include "dvb_siservice.h"
#include "dvb_user_manager.h"
#include "module_dvb.h"

namespace dvbsirig {

void installCoreParts() {
  DvbServicePlayManager_install();
  ModuleDvb_install();
  DvbEpg_install();
  DvbUserDb_install();
  siservice_install();
  dsmcc_install();
  AppMgrEngine_install();
}

void uninstallCoreParts() {
  AppMgrEngine_uninstall();
  dsmcc_uninstall();
  siservice_uninstall();
  DvbUserDb_uninstall();
  DvbEpg_uninstall();
  ModuleDvb_uninstall();
}

}  // namespace dvbsirig
