// The fixture of the channel sort and validity tests: the DVB shell over its recording SI
// manager double (whose properties the test sets in dvbtest::siValues()), the configuration
// loaded, a real BAT manager behind SI property 508, and loose SDT service records.
#ifndef USER_SI_ENV_H
#define USER_SI_ENV_H

#include <vector>

#include "configure.h"
#include "dvb_bat.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvbc_shell_env.h"

namespace usertest {

class UserSiTest : public dvbtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    ASSERT_EQ(DVBSI_initialize(), 1);
    ASSERT_NE(dvbsi_siManager(), nullptr);
    bat_ = DvbBatManager_new(nullptr);
    ASSERT_NE(bat_, nullptr);
    dvbtest::siValues()[508] = reinterpret_cast<uintptr_t>(bat_);
  }
  void TearDown() override {
    for (SDTService *s : services_) SDTService_delete(s);
    dvbtest::siValues().erase(508);
    DvbBatManager_delete(bat_);
    DVBSI_finalize();
    ShellTest::TearDown();
    Configure_finalize();
  }
  static void setOperator(int code) { Configure_getData()->system->operatorId = code; }
  // A service record of no transport stream (so that its own bouquet ids answer).
  SDTService *service(uint16_t sid, int type, uint16_t lcn, const char *name, std::vector<uint16_t> bouquets = {}) {
    SDTService *s = SDTService_new(nullptr);
    const uint16_t ids[3] = {0xFFFF, 0xFFFF, sid};
    SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
    SDTService_setProperty(s, SERVICE_PROP_TYPE, static_cast<uintptr_t>(type), 0);
    SDTService_setProperty(s, SERVICE_PROP_CHANNEL_NUMBER, lcn, 0);
    if (name) SDTService_setProperty(s, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>(name), 0);
    for (uint16_t b : bouquets) SDTService_setProperty(s, SERVICE_PROP_BOUQUET_ID, b, 1);
    services_.push_back(s);
    return s;
  }
  DvbBatManager *bat_ = nullptr;
  std::vector<SDTService *> services_;
};

}  // namespace usertest

#endif
