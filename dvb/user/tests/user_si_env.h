// The fixture of the channel sort and validity tests: the DVB shell over its recording SI
// manager double (whose properties the test sets in dvbtest::siValues()), the configuration
// loaded, the BAT behind SI property 508 a list of bouquets handed out through the DVB core's
// bouquet seam, and loose SDT service records.
#ifndef USER_SI_ENV_H
#define USER_SI_ENV_H

#include <cstring>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvbc_lists.h"
#include "dvbc_shell_env.h"

namespace usertest {

// The bouquets of the BAT as the seam hands them out: ids and names.
struct BatBouquets {
  struct Bouquet {
    uint16_t id;
    std::string name;
  };
  static inline std::vector<Bouquet> list;
  static int count(void *) { return static_cast<int>(list.size()); }
  static void *at(void *, int i) { return i >= 0 && i < count(nullptr) ? &list[static_cast<size_t>(i)] : nullptr; }
  static int property(void *bouquet, int id, void *io) {
    auto *b = static_cast<Bouquet *>(bouquet);
    if (id == 1) {
      const char *name = b->name.c_str();
      std::memcpy(io, &name, sizeof name);
      return 0;
    }
    if (id == 2) {
      std::memcpy(io, &b->id, sizeof b->id);
      return 0;
    }
    return -1;
  }
  static inline const DvbcBatNeighbour table = {count, at, property, nullptr};
};

class UserSiTest : public dvbtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    beforeShell();
    ASSERT_EQ(DVBSI_initialize(), 1);
    ASSERT_NE(dvbsi_siManager(), nullptr);
    BatBouquets::list.clear();
    dvbcore_setBatNeighbour(&BatBouquets::table);
    dvbtest::siValues()[508] = reinterpret_cast<uintptr_t>(&BatBouquets::list);
  }
  void TearDown() override {
    for (SDTService *s : services_) SDTService_delete(s);
    DVBSI_finalize();
    dvbcore_setBatNeighbour(nullptr);
    ShellTest::TearDown();
    Configure_finalize();
  }
  // Modules the shell finds at its start (registered once the module bridge is up).
  virtual void beforeShell() {}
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
  std::vector<SDTService *> services_;
};

}  // namespace usertest

#endif
