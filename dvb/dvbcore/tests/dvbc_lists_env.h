// The setting of the shell list and query tests: the DVB shell built with the real SI engine
// (its NIT manager, TS handles, PAT and SDT managers), the shell's own list builders, and a
// BAT double behind the bouquet entries. Tests fill the engine's tables through its own calls
// under the dvbcore lock, then run the builders as the shell loop would.
#ifndef DVBC_LISTS_ENV_H
#define DVBC_LISTS_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configure.h"
#include "dvb_cable_delivery.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_lists.h"
#include "dvbc_query.h"
#include "dvbc_shell_env.h"

namespace dvbtest {

// Bouquets as the BAT manager would hand them out.
struct BatDouble {
  struct Stream {
    uint16_t onid, tsid, value;
    std::vector<uint16_t> serviceIds;
    std::vector<DvbShellBouquetService> details;
  };
  struct Bouquet {
    uint16_t id;
    std::string name;
    std::vector<Stream> streams;
  };
  static inline std::vector<Bouquet> bouquets;

  static int count(void *) { return static_cast<int>(bouquets.size()); }
  static void *at(void *, int i) { return i >= 0 && i < count(nullptr) ? &bouquets[static_cast<size_t>(i)] : nullptr; }
  static int property(void *bouquet, int property, void *io) {
    auto *b = static_cast<Bouquet *>(bouquet);
    switch (property) {
      case 1: {
        const char *name = b->name.c_str();
        std::memcpy(io, &name, sizeof name);
        return 0;
      }
      case 2: std::memcpy(io, &b->id, 2); return 0;
      case 6: {
        const auto n = static_cast<int32_t>(b->streams.size());
        std::memcpy(io, &n, sizeof n);
        return 0;
      }
      case 7: {
        int32_t i = 0;
        std::memcpy(&i, io, sizeof i);
        void *s = i >= 0 && i < static_cast<int32_t>(b->streams.size()) ? &b->streams[static_cast<size_t>(i)] : nullptr;
        std::memcpy(io, &s, sizeof s);
        return 0;
      }
      default: return -1;
    }
  }
  static int view(void *stream, DvbcBatStreamView *out) {
    auto *s = static_cast<Stream *>(stream);
    *out = DvbcBatStreamView{s->onid, s->tsid, s->value, static_cast<int32_t>(s->serviceIds.size()), s->serviceIds.data(),
                             static_cast<int32_t>(s->details.size()), s->details.data()};
    return 0;
  }
  static inline const DvbcBatNeighbour table = {count, at, property, view};
};

class ShellLists : public ShellTest, public CableDeliveries {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    dvbcore_setSiNeighbour(nullptr);
    dvbcore_setDeviceNeighbour(nullptr);
    dvbcore_setShellWorkNeighbour(nullptr);
    BatDouble::bouquets.clear();
    dvbcore_setBatNeighbour(&BatDouble::table);
    ASSERT_EQ(DVBSI_initialize(), 1);
    me_ = shell();
    si_ = me_->siManager;
    ASSERT_NE(si_, nullptr);
    nit_ = dvbnit_manager(si_->nitManager);
    ASSERT_NE(nit_, nullptr);
    // A BAT manager handle for SI property 508 (the double ignores it); the engine's own comes
    // back before the engine goes.
    savedBat_ = si_->batManager;
    si_->batManager = &BatDouble::bouquets;
  }
  void TearDown() override {
    // A test may have started the shell loop, whose tick reads the BAT manager under the lock.
    if (si_) {
      dvbcore_lock();
      si_->batManager = savedBat_;
      dvbcore_unlock();
    }
    DVBSI_finalize();
    dvbcore_setBatNeighbour(nullptr);
    ShellTest::TearDown();
    Configure_finalize();
  }

  // A TS the NIT announced: its handle, and its delivery in the NIT's delivery list.
  DvbTSManager *addTs(uint32_t bcd, uint16_t onid, uint16_t tsid, uint16_t nid = 0x2001, bool announced = true) {
    dvbcore_lock();
    const DeliverySystem d = cable(bcd, onid, tsid, nid);
    DvbTSManager *ts = addDelivery(nit_, onid, tsid, nid, &d, 0);
    if (ts && announced) DvbNitManager_addDeliveryInfo(nit_, ts, &d, nid);
    dvbcore_unlock();
    return ts;
  }
  SDTService *addService(DvbTSManager *ts, uint16_t onid, uint16_t tsid, uint16_t sid, const char *name,
                         uint8_t type = 1, bool hidden = false) {
    dvbcore_lock();
    SDTService *s = DvbSdtManager_obtainService(DvbTSManager_getSdt(ts), onid, tsid, sid, 1);
    if (s) {
      SDTService_setProperty(s, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>(name), 0);
      SDTService_setProperty(s, SERVICE_PROP_PROVIDER, reinterpret_cast<uintptr_t>("provider"), 0);
      SDTService_setProperty(s, SERVICE_PROP_TYPE, type, 0);
      SDTService_setProperty(s, SERVICE_PROP_HIDDEN, hidden ? 1 : 0, 0);
    }
    dvbcore_unlock();
    return s;
  }
  void setMain(uint32_t bcd) { si_->currentDelivery = cable(bcd, DVB_PLACEHOLDER_ONID, DVB_PLACEHOLDER_TSID); }
  // Runs a builder as the shell loop does: under the dvbcore lock.
  template <typename F>
  void underCore(F f) {
    dvbcore_lock();
    f();
    dvbcore_unlock();
  }
  std::vector<DVBDelSys> deliveries(int all) {
    std::vector<DVBDelSys> out(static_cast<size_t>(DVBSI_getDeliveries(nullptr, 0, all)));
    out.resize(static_cast<size_t>(DVBSI_getDeliveries(out.data(), static_cast<int>(out.size()), all)));
    return out;
  }
  std::vector<BrellianService> services() {
    std::vector<BrellianService> out(static_cast<size_t>(DVBSI_enumService(nullptr, nullptr, 0)));
    out.resize(static_cast<size_t>(DVBSI_enumService(nullptr, out.data(), static_cast<int>(out.size()))));
    return out;
  }

  DvbShell *me_ = nullptr;
  DvbSiManager *si_ = nullptr;
  DvbNitManager *nit_ = nullptr;
  void *savedBat_ = nullptr;
};

}  // namespace dvbtest

#endif
