// The base of the SI engine's fixtures that run a real SI manager with the real NIT manager, TS
// handles and PAT behind the table links, the other parts recording doubles: the doubles'
// records emptied, the configuration loaded, the parts table the fixture adjusts before the
// manager is made, and the helpers for cable deliveries and a locked TS.
#ifndef DVB_SI_ENGINE_ENV_H
#define DVB_SI_ENGINE_ENV_H

#include <gtest/gtest.h>

#include "configure.h"
#include "dvb_cable_delivery.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_sdt_test_env.h"
#include "dvb_si_values.h"
#include "sdk_test_clock.h"

namespace dvbtest {

class SiEngineTest : public DvbTest, public CableDeliveries {
 protected:
  // The doubles emptied and the configuration loaded; parts_ the doubles' table with the NIT
  // manager's and TS handles' own entries, for the fixture to adjust before startEngine().
  void startDoubles() {
    DvbTest::SetUp();
    Configure_initialize();
    Recorder::clear();
    PartsDouble::reset();
    FilterService::reset();
    sent().clear();
    parts_ = PartsDouble::table();
    parts_.nit = DvbSiPart{};
    parts_.nitCreate = nullptr;
    parts_.nitSetupSystem = nullptr;
    parts_.nitFindTS = nullptr;
    parts_.tsProc = nullptr;
    parts_.tsGetIds = nullptr;
  }
  // Makes the SI manager over parts_; the messages it sends go to `out` (null: nowhere).
  void startEngine(DvbSiManager **out) {
    dvbsi_setPartsNeighbour(&parts_);
    links_ = *dvbpat_tableLinks();
    dvb_setTableLinks(&links_);
    dvbpat_setNeighbours(nullptr);
    const DvbSiCreateInfo info{this, recordIoctl, out, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
    ASSERT_EQ(DvbSiManager_setFilterFunctions(si_, FilterService::add, FilterService::remove, 0), 0);
    nit_ = dvbnit_manager(si_->nitManager);
    ASSERT_NE(nit_, nullptr);
  }
  void stopEngine() {
    if (si_) DvbSiManager_delete(si_);
    si_ = nullptr;
    dvbnit_setNeighbours(nullptr);
    dvbpat_setNeighbours(nullptr);
    dvb_setTableLinks(nullptr);
    dvbsi_setPartsNeighbour(nullptr);
    Configure_finalize();
    sdk_testClock_reset();
    DvbTest::TearDown();
  }

  static void setOperator(int code) { Configure_getData()->system->operatorId = code; }
  static void setSearchMode(int mode) { PartsDouble::searchValues[1] = mode; }
  // A TS of the NIT manager's list on that cable frequency, under network 0x2001.
  DvbTSManager *known(uint16_t onid, uint16_t tsid, uint32_t frequency) {
    DeliverySystem d = cable(frequency, onid, tsid);
    d.network_id = 0;
    return addDelivery(nit_, onid, tsid, 0x2001, &d, 0);
  }
  // A tick of the SI manager after `ms` of the test clock.
  void tick(int64_t ms = 1) {
    sdk_testClock_advance(ms);
    DvbSiManager_proc(si_, 0, 0, 0);
  }
  // The SI manager locked on `ts` (as after the answer to a tune of its delivery).
  void lockedOn(DvbTSManager *ts) {
    si_->currentTS = ts;
    si_->nextTS = nullptr;
    si_->currentDelivery = *DvbTSManager_getDeliverySystem(ts);
    si_->flags = (si_->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_LOCKED;
  }

  DvbSiManager *si_ = nullptr;
  DvbSiManager *out_ = nullptr;
  DvbNitManager *nit_ = nullptr;
  DvbSiPartsNeighbour parts_{};
  DvbTableLinks links_{};
};

}  // namespace dvbtest

#endif
