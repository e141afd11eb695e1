// The user database behind the DVB core's seams: the channel-list command that answers a record
// (the default channel) passes whole on 64-bit, the search's start and the update after it, the
// channel and user properties the DVB module reads, and the manager's kept values (properties
// 7 to 16) with their configured fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel_list.h"
#include "configure.h"
#include "dvb_user_manager.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvbc_neighbours.h"
#include "dvbc_user_records.h"
#include "dvbcore_test_env.h"
#include "user_channel.h"
#include "user_db_env.h"

namespace {

class UserSeamTest : public usertest::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    DvbUserDb_install();
  }
  void TearDown() override {
    DvbUserDb_uninstall();
    UserDbTest::TearDown();
  }
  static ChannelList *listOf(DvbUser *user) { return static_cast<ChannelList *>(user->channelList); }
  static UserChannel *channel(DvbUser *user, uint16_t sid, uint32_t frequency) {
    ChannelList *list = listOf(user);
    auto *c = static_cast<UserChannel *>(UserChannel_new(list, list->pool, 0, 0, 0));
    c->service_id = sid;
    c->frequency = frequency;
    c->type = 1;
    c->user_channel = 1;
    c->flag = USERCHANNEL_FLAG_VALID;
    EXPECT_EQ(ChannelList_append(list, c), 1);
    return c;
  }
  intptr_t get(int id, intptr_t in = 0) {
    intptr_t out = in;
    UserManager_getProperty(me, id, &out);
    return out;
  }
};

TEST_F(UserSeamTest, TheDefaultChannelPassesTheSeamWhole) {
  restart();
  DvbUser *admin = me->users[0];
  listOf(admin)->sortType = 1;
  UserChannel *c = channel(admin, 7, 0x02590000);
  ChannelList_invokeCtrl(listOf(admin), 56, 0, 0, 0);
  ASSERT_EQ(ChannelList_invokeCtrl(listOf(admin), 57, reinterpret_cast<intptr_t>(c), 0, 0), 1);
  if (reinterpret_cast<uintptr_t>(c) <= 0xFFFFFFFFu) GTEST_SKIP() << "the channel lies below 4 GiB here";
  EXPECT_EQ(DvbUser_invokeCtrl(nullptr, 23, 68, 1, 0), reinterpret_cast<intptr_t>(c));
  // Its frequency as the DVB module reads it, and the user's properties through the seam.
  uint32_t frequency = 0;
  EXPECT_EQ(dvbcore_userChannelGetProperty(c, USERCHANNEL_PROP_FREQUENCY, &frequency), 0);
  EXPECT_EQ(frequency, 0x02590000u);
  intptr_t id = 0;
  EXPECT_EQ(dvbcore_userGetProperty(nullptr, 1, &id), 0);
  EXPECT_EQ(id, 1);
}

// "userch-ids": the ids of the current user's channel of a number, from its service when it
// has one; a number no channel has answers -1 with the ids untouched.
TEST_F(UserSeamTest, AChannelNumberGivesItsServicesIds) {
  restart();
  DvbUser *admin = me->users[0];
  listOf(admin)->sortType = 1;
  SDTService *s = SDTService_new(nullptr);
  const uint16_t ids[3] = {8, 601, 7};
  SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
  UserChannel *withService = channel(admin, 7, 0x02590000);
  withService->service = s;
  withService->user_channel = 5;
  UserChannel *bare = channel(admin, 9, 0x02670000);
  bare->user_channel = 6;
  uint16_t out[3] = {1, 2, 3};
  EXPECT_EQ(dvbcore_userChannelIds(5, out), 0);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 3), (std::vector<uint16_t>{8, 601, 7}));
  EXPECT_EQ(dvbcore_userChannelIds(6, out), 0);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 3), (std::vector<uint16_t>{0xFFFF, 0xFFFF, 9}));
  const uint16_t before[3] = {1, 2, 3};
  std::memcpy(out, before, sizeof out);
  EXPECT_EQ(dvbcore_userChannelIds(99, out), -1);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 3), (std::vector<uint16_t>{1, 2, 3}));
  withService->service = nullptr;
  SDTService_delete(s);
}

TEST_F(UserSeamTest, ASearchStartsOnlyForTheAdministratorWithOnlyItsListLoaded) {
  restart();
  ASSERT_EQ(add("Ann"), 1);
  DvbUser *ann = me->users[1];
  ASSERT_EQ(DvbUser_active(ann), USER_ACTIVE_MEMORY);
  UserManager_setProperty(me, USERMGR_PROP_CURRENT_USER, reinterpret_cast<intptr_t>(ann));
  ASSERT_EQ(me->currentUser, ann);
  EXPECT_EQ(DvbUserManager_invokeCtrl(nullptr, USERMGR_INVOKE_SEARCH_BEGIN, 0), 0) << "a common user searches not";
  UserManager_setProperty(me, USERMGR_PROP_CURRENT_USER, reinterpret_cast<intptr_t>(me->users[0]));
  ASSERT_EQ(me->currentUser, me->users[0]);
  ASSERT_NE(DvbUser_active(ann), USER_ACTIVE_LISTED);
  EXPECT_EQ(DvbUserManager_invokeCtrl(nullptr, USERMGR_INVOKE_SEARCH_BEGIN, 0x02590000), 1);
  EXPECT_EQ(DvbUser_active(ann), USER_ACTIVE_LISTED);
  EXPECT_EQ(get(USERMGR_PROP_ORDER_MONITOR), 0);
  // The update after the search reaches every user, each one's list saved and Ann listed again
  // only when more than two users exist.
  UserManager_invokeCtrl(me, USERMGR_INVOKE_UPDATE_CHANNELIST, 3, 0, 0);
  EXPECT_EQ(me->currentUser, me->users[0]);
  EXPECT_NE(DvbUser_active(ann), USER_ACTIVE_CURRENT) << "one current user";
  EXPECT_TRUE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_channel_2")));
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_UPDATE_CHANNELIST_AUTO, 1, 0, 0), 1);
}

TEST_F(UserSeamTest, TheKeptValuesFallBackToTheConfiguration) {
  SearchDeliveryRecord deliveries[2] = {};
  deliveries[0].frequency = 0x01000000;
  deliveries[1].frequency = 0x04740000;
  deliveries[1].symbolRate = 0x00068750;
  deliveries[1].modulation = 3;
  deliveries[1].flags = SEARCH_DELIVERY_BACK_MAIN_FREQUENCY;
  DvbNetworkConfig *network = Configure_getData()->dvbNetwork;
  network->specialSearchDeliveries = deliveries;
  network->specialSearchDeliveryCount = 2;
  restart();
  ASSERT_EQ(Configure_setValue(Configure_getApi(), 4, 0x03060000), 0);
  int32_t configured13 = 0, configured12 = 0, configured11 = 0;
  Configure_getValue(Configure_getApi(), 13, &configured13);
  Configure_getValue(Configure_getApi(), 12, &configured12);
  Configure_getValue(Configure_getApi(), 11, &configured11);

  struct Case {
    const char *what;
    int id;
    intptr_t set;  // 0: nothing set
    intptr_t want;
  } cases[] = {
      {"main frequency unset: item 4", USERMGR_PROP_MAIN_FREQUENCY, 0, 0x03060000},
      {"main frequency set", USERMGR_PROP_MAIN_FREQUENCY, 0x03300000, 0x03300000},
      {"second frequency unset: the flagged search delivery's", USERMGR_PROP_SECOND_FREQUENCY, 0, 0x04740000},
      {"second symbol rate with no second frequency: the search delivery's", USERMGR_PROP_SECOND_SYMBOLRATE, 0x00069000,
       0x00068750},
      {"second modulation, likewise", USERMGR_PROP_SECOND_MODULATION, 5, 3},
      {"setting 13 unset", USERMGR_PROP_CFG13, 0, configured13},
      {"setting 13 set", USERMGR_PROP_CFG13, 44, 44},
      {"setting 12 unset", USERMGR_PROP_CFG12, 0, configured12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.set) UserManager_setProperty(me, c.id, c.set);
    EXPECT_EQ(get(c.id), c.want);
  }
  int32_t item4 = 0;
  Configure_getValue(Configure_getApi(), 4, &item4);
  EXPECT_EQ(item4, 0x03300000) << "the main frequency set goes to the configuration";
  // Setting 12 set to 0 is set: the configuration no longer answers.
  UserManager_setProperty(me, USERMGR_PROP_CFG12, 0);
  EXPECT_EQ(get(USERMGR_PROP_CFG12), 0);
  // Once a second frequency is kept, the kept symbol rate answers.
  UserManager_setProperty(me, USERMGR_PROP_SECOND_FREQUENCY, 0x05000000);
  EXPECT_EQ(get(USERMGR_PROP_SECOND_SYMBOLRATE), 0x00069000);
  // Setting 11 is a float, through a pointer.
  float f = 0;
  intptr_t raw = 0;
  UserManager_getProperty(me, USERMGR_PROP_CFG11, &raw);
  std::memcpy(&f, &raw, sizeof f);
  EXPECT_EQ(f, static_cast<float>(configured11));
  const float kept = 2.5f;
  UserManager_setProperty(me, USERMGR_PROP_CFG11, reinterpret_cast<intptr_t>(&kept));
  UserManager_getProperty(me, USERMGR_PROP_CFG11, &raw);
  std::memcpy(&f, &raw, sizeof f);
  EXPECT_EQ(f, 2.5f);
  // All of them kept across a restart.
  UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, USERMGR_SAVE_USERS, 0, 0);
  restart();
  EXPECT_EQ(get(USERMGR_PROP_SECOND_FREQUENCY), 0x05000000);
  EXPECT_EQ(get(USERMGR_PROP_CFG13), 44);
  network->specialSearchDeliveries = nullptr;
  network->specialSearchDeliveryCount = 0;
}

// The main delivery set through the properties is in the users file at once: a restart with
// no save in between reads it back from the file, not from the configuration.
TEST_F(UserSeamTest, TheMainDeliverySurvivesARestartWithoutAnotherSave) {
  restart();
  UserManager_setProperty(me, USERMGR_PROP_MAIN_FREQUENCY, 0x03300000);
  UserManager_setProperty(me, USERMGR_PROP_MAIN_SYMBOLRATE, 0x00068750);
  UserManager_setProperty(me, USERMGR_PROP_MAIN_MODULATION, 3);
  restart();
  EXPECT_EQ(me->mainFrequency, 0x03300000u);
  EXPECT_EQ(me->mainSymbolRate, 0x00068750u);
  EXPECT_EQ(me->mainModulation, 3);
}

TEST_F(UserSeamTest, DeletingAllUsersLeavesAFreshAdministratorAndNoFiles) {
  restart();
  ASSERT_EQ(add("Ann"), 1);
  UserManager_setProperty(me, USERMGR_PROP_MUTE, 1);
  UserManager_setProperty(me, USERMGR_PROP_MAIN_FREQUENCY, 0x03300000);
  UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, USERMGR_SAVE_ALL, 0, 0);
  ASSERT_TRUE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_channel_2")));
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_USER_DELETE_ALL, 0, 0, 0), 1);
  EXPECT_EQ(me->userCount, 1);
  EXPECT_EQ(me->currentUser, me->users[0]);
  EXPECT_STREQ(me->users[0]->name, "Admin");
  for (const char *name : {"dvb_user", "dvb_offchannel", "dvb_channel_1", "dvb_channel_2"})
    EXPECT_FALSE(std::filesystem::exists(dvbtest::dvbHostPath(name))) << name;
  EXPECT_EQ(get(USERMGR_PROP_MUTE), 0);
  EXPECT_EQ(me->mainFrequency, 0u);
  EXPECT_EQ(me->saveFlags, static_cast<uint32_t>(USERMGR_SAVE_ALL));
  // A common user deleted takes its files with it.
  ASSERT_EQ(add("Bob"), 1);
  ASSERT_TRUE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_channel_2")));
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_USER_DELETE_BY_NAME, reinterpret_cast<intptr_t>("bob"), 0, 0), 1);
  EXPECT_FALSE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_channel_2")));
}

// What the DVB core's backup asks of the database: the user ids, whether the current user is
// an ordinary one, and a save of everything.
TEST_F(UserSeamTest, TheBackupSeesTheUsersAndSavesThem) {
  restart();
  ASSERT_EQ(add("Ann"), 1);
  uint16_t ids[8] = {};
  EXPECT_EQ(User_getUserIds(ids, 8), 2);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(User_getUserIds(ids, 1), 1);
  EXPECT_EQ(User_isOrdinaryUser(), 0);
  UserManager_setProperty(me, USERMGR_PROP_CURRENT_USER, reinterpret_cast<intptr_t>(me->users[1]));
  EXPECT_EQ(User_isOrdinaryUser(), 1);
  me->saveFlags = 0;
  EXPECT_EQ(User_setSaveFlag(USERMGR_SAVE_ALL, 0), 1);
  EXPECT_EQ(me->saveFlags, static_cast<uint32_t>(USERMGR_SAVE_ALL));
  EXPECT_EQ(User_setSaveFlag(USERMGR_SAVE_USERS, 1), 1);
  EXPECT_EQ(me->saveFlags & USERMGR_SAVE_USERS, 0u) << "saved at once";
}

// User command 20: a loaded user's list is read again from its file (what was not saved goes),
// a listed one is loaded, and the current user keeps its channels meanwhile.
TEST_F(UserSeamTest, AChannelReloadReadsTheSavedListAgainOrLoadsAListedUser) {
  restart();
  ASSERT_EQ(add("Ann"), 1);
  ASSERT_EQ(add("Bob"), 1);
  DvbUser *admin = me->users[0];
  DvbUser *ann = me->users[1];
  DvbUser *bob = me->users[2];
  listOf(admin)->sortType = 1;
  channel(admin, 5, 0x02590000);
  channel(admin, 6, 0x02590000);
  UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, USERMGR_SAVE_ALL, 0, 0);
  channel(admin, 7, 0x02590000);  // not saved
  auto size = [](DvbUser *u) { return ChannelList_invokeCtrl(listOf(u), CHANNELS_INVOKE_GET_SIZE, 0, 0, 0); };
  ASSERT_EQ(size(admin), 3);
  EXPECT_EQ(DvbUser_invokeCommand(admin, 20, 0, 0, 0), 1);
  EXPECT_EQ(size(admin), 2);

  ASSERT_EQ(DvbUser_active(ann), USER_ACTIVE_LISTED) << "Bob's add unloaded Ann";
  ASSERT_EQ(DvbUser_active(bob), USER_ACTIVE_MEMORY);
  EXPECT_EQ(DvbUser_invokeCommand(ann, 20, 0, 0, 0), 1);
  EXPECT_EQ(DvbUser_active(ann), USER_ACTIVE_MEMORY);
  EXPECT_EQ(DvbUser_active(bob), USER_ACTIVE_LISTED) << "one common user in memory besides the current";
  EXPECT_EQ(me->currentUser, admin);
  EXPECT_EQ(DvbUser_active(admin), USER_ACTIVE_CURRENT);
  EXPECT_EQ(size(admin), 2) << "the current user keeps its channels";
}

}  // namespace
