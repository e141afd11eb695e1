// A bouquet of the BAT listed through the user's channels in the bouquet's order, or by LCN.
#include <gtest/gtest.h>

#include <vector>

#include "channel_by_type.h"
#include "channel_list.h"
#include "dvb_bat.h"
#include "dvb_user_manager.h"
#include "user_si_env.h"

namespace {

// Builds a small channel list and a bouquet, then checks which service ids getChannellistByType
// returns and in what order. SetUp connects the BAT manager and a service lookup that answers from
// known(), and place() registers a service there and appends its channel to the user's list.
// TearDown has to undo the lookup and empty known(), because both outlive a single test.
class BouquetList : public usertest::UserSiTest {
 protected:
  void SetUp() override {
    UserSiTest::SetUp();
    manager_ = UserManager_create();
    ASSERT_NE(manager_, nullptr);
    UserManager_loadUsers(manager_);
    list_ = static_cast<ChannelList *>(UserManager_getCurrentUser()->channelList);
    ASSERT_NE(list_, nullptr);
    bat_ = DvbBatManager_new(nullptr);
    ASSERT_NE(bat_, nullptr);
    dvbtest::siValues()[508] = reinterpret_cast<uintptr_t>(bat_);
    si_ = dvbtest::Doubles::si;
    // Only the copy in si_ is changed, so the shared table keeps its own lookup for other tests.
    si_.getService = findService;
    dvbcore_setSiNeighbour(&si_);
  }
  void TearDown() override {
    // si_ is a member of this fixture, so the pointer to it must be replaced before the object
    // goes.
    dvbcore_setSiNeighbour(&dvbtest::Doubles::si);
    UserManager_destroy(manager_);
    DvbBatManager_delete(bat_);
    known().clear();
    UserSiTest::TearDown();
  }
  static std::vector<SDTService *> &known() {
    static std::vector<SDTService *> services;
    return services;
  }
  // Matches on the service id alone, the third of the three ids; null means the service is
  // unknown.
  static SDTService *findService(DvbSiManager *, uint16_t, uint16_t, uint16_t sid, uint32_t) {
    for (SDTService *s : known()) {
      uint16_t ids[3] = {};
      SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
      if (ids[2] == sid) return s;
    }
    return nullptr;
  }
  UserChannel *place(uint16_t sid, uint16_t type, uint16_t lcn) {
    SDTService *s = service(sid, type, lcn, nullptr);
    known().push_back(s);
    auto *c = static_cast<UserChannel *>(UserChannel_new(list_, &manager_->chunks.memChannel, reinterpret_cast<intptr_t>(s), 0, 1));
    EXPECT_NE(c, nullptr);
    c->type = type;
    c->service_id = sid;
    c->logic_channel = lcn;
    c->flag |= USERCHANNEL_FLAG_VALID;
    EXPECT_EQ(ChannelList_append(list_, c), 1);
    return c;
  }
  static std::vector<uint16_t> listed(ChannelFilter keys) {
    std::vector<UserChannel *> out(16, nullptr);
    // keys is a by-value copy, so the table of cases cannot be altered through this pointer.
    const int n = getChannellistByType(nullptr, &keys, out.data(), 16);
    std::vector<uint16_t> ids;
    for (int i = 0; i < n; ++i) ids.push_back(out[static_cast<size_t>(i)]->service_id);
    return ids;
  }
  DvbUserManager *manager_ = nullptr;
  ChannelList *list_ = nullptr;
  DvbBatManager *bat_ = nullptr;
  DvbcSiNeighbour si_{};
};

using Ids = std::vector<uint16_t>;

TEST_F(BouquetList, TheBouquetsOrderOrItsLcnsAndUnknownServicesAreSkipped) {
  place(1, 1, 10);
  place(2, 1, 20);
  place(3, 2, 30);
  // Service 9 is in the bouquet but was never placed, so its lookup gives null and the lists below
  // leave it out.
  for (uint16_t sid : {3, 1, 9, 2}) ASSERT_EQ(DvbBatManager_addService(bat_, 0x201, 0x10, 0x20, sid), 1);
  struct Case {
    const char *what;
    ChannelFilter keys;
    // The LCNs 10, 20 and 30 sort as 1, 2, 3, which differs from the bouquet's 3, 1, 2, so the two
    // orders cannot be confused.
    Ids ids;
  } cases[] = {
      {"the bouquet's order", {0x10009, 0, 0x201, 0, 0}, {3, 1, 2}},
      {"sort key 12 keeps it", {0x10009, 0, 0x201, 0, 12}, {3, 1, 2}},
      {"sort key 11 by LCN", {0x10009, 0, 0x201, 0, 11}, {1, 2, 3}},
      {"an unknown sort key keeps it", {0x10009, 0, 0x201, 0, 5}, {3, 1, 2}},
      {"only radio", {0x10009, 0, 0x201, 2, 0}, {3}},
      {"TV of the bouquet", {1, 0x10009, 0x201, 0, 0}, {1, 2}},
      {"no such bouquet", {0x10009, 0, 0x202, 0, 0}, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(listed(c.keys), c.ids) << c.what;
  EXPECT_TRUE(logged("not found service, BOUQUET id = 513(0x201), Service = 0x10/0x20/0x9"));
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]undefined sort type!"));
}

}  // namespace
