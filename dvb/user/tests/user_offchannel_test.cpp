// "dvb_offchannel" through the real record store and settings store: written with the users'
// channel files and "dvb_user" as one set, read back at the next start, read for one user only,
// and a save cut at every step leaving the old set or the new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "channel_list.h"
#include "dvb_user_manager.h"
#include "dvbcore_test_env.h"
#include "storage_manager.h"
#include "user_channel.h"
#include "user_order.h"
#include "user_db_env.h"
#include "user_save_set.h"

namespace {

using nlohmann::json;

// The files of the set, their staged forms and the commit record.
std::vector<std::string> setFiles() {
  std::vector<std::string> names;
  for (const char *n : {"dvb_user", "dvb_offchannel", "dvb_channel_1", "dvb_channel_2", "dvb_order_1", "dvb_order_2"}) {
    names.push_back(n);
    names.push_back(std::string(n) + ".set");
  }
  names.push_back("dvb_userset");
  return names;
}

std::filesystem::path hostPath(const std::string &name) {
  const bool quick = name.rfind("dvb_offchannel", 0) == 0;
  char p[SDK_FILE_PATH_MAX + 8];
  EXPECT_EQ(sdk_file_host_path(name.c_str(), quick ? SDK_FILE_AREA_QUICK : SDK_FILE_AREA_BASE, p, sizeof p), 1);
  return p;
}

using Snapshot = std::map<std::string, std::optional<std::string>>;

Snapshot snapshot() {
  Snapshot s;
  for (const std::string &name : setFiles()) {
    std::ifstream in(hostPath(name), std::ios::binary);
    if (in && std::filesystem::is_regular_file(hostPath(name))) s[name] = std::string(std::istreambuf_iterator<char>(in), {});
    else s[name] = std::nullopt;
  }
  return s;
}

void restore(const Snapshot &s) {
  for (const auto &[name, bytes] : s) {
    std::filesystem::remove(hostPath(name));
    if (!bytes) continue;
    std::filesystem::create_directories(hostPath(name).parent_path());
    std::ofstream(hostPath(name), std::ios::binary) << *bytes;
  }
}

class UserOffChannelTest : public usertest::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    ASSERT_EQ(ADStorage_initialize(), 1);
    for (const std::string &name : setFiles()) std::filesystem::remove_all(hostPath(name));
  }
  void TearDown() override {
    UserSaveSet_setEventHook(nullptr);
    std::filesystem::remove_all(hostPath("dvb_offchannel.set"));
    // The store's writer thread ends before the test's folder goes.
    ADStorage_finalize();
    UserDbTest::TearDown();
  }
  static ChannelList *listOf(DvbUser *user) { return static_cast<ChannelList *>(user->channelList); }
  // A channel of service `sid` appended to the user's list (type television, its number).
  static UserChannel *channel(DvbUser *user, uint16_t sid, uint16_t number) {
    ChannelList *list = listOf(user);
    auto *c = static_cast<UserChannel *>(UserChannel_new(list, list->pool, 0, 0, 0));
    EXPECT_NE(c, nullptr);
    if (!c) return nullptr;
    c->service_id = sid;
    c->frequency = 0x02590000;
    c->type = 1;
    c->user_channel = number;
    c->flag = USERCHANNEL_FLAG_VALID;
    EXPECT_EQ(ChannelList_append(list, c), 1);
    return c;
  }
  static void play(DvbUser *user, UserChannel *c) {
    ASSERT_EQ(ChannelList_invokeCtrl(listOf(user), 57, reinterpret_cast<intptr_t>(c), 0, 0), 1);
  }
  static void forget(DvbUser *user) { ChannelList_invokeCtrl(listOf(user), 56, 0, 0, 0); }
  // A new start with the common user Ann, whose list plays its channel 9 (service 77).
  void annPlaying(DvbUser **ann) {
    restart();
    ASSERT_EQ(add("Ann"), 1);
    *ann = me->users[1];
    listOf(*ann)->sortType = 1;
    UserChannel *x = channel(*ann, 77, 9);
    forget(*ann);
    play(*ann, x);
  }
  void saveAll() { UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, USERMGR_SAVE_ALL, 0, 0); }
  static json readTool() {
    return json::parse(dvbtest::run(std::string(USER_PYTHON) + " " + USER_TOOLS + "/dvbfiles/dvb_offchannel.py '" +
                                    hostPath("dvb_offchannel").string() + "'"));
  }
};

TEST_F(UserOffChannelTest, TheOffChannelsVolumeAndMuteComeBackAfterARestart) {
  ASSERT_EQ(StorageManager_setValue2("Volume", STORAGE_TYPE_INT, 20), 1);
  ASSERT_EQ(StorageManager_setValue2("AudoMode", STORAGE_TYPE_INT, 3), 1);
  restart();
  DvbUser *admin = me->users[0];
  listOf(admin)->sortType = 1;
  channel(admin, 5, 1);
  UserChannel *b = channel(admin, 6, 2);
  forget(admin);
  play(admin, b);
  b->volume = 33;
  b->stat_times = 7;
  UserManager_setProperty(me, USERMGR_PROP_MUTE, 1);
  saveAll();
  EXPECT_EQ(me->saveFlags & (USERMGR_SAVE_USERS | USERMGR_SAVE_OFFCHANNEL), 0u);
  for (const char *left : {"dvb_user.set", "dvb_offchannel.set", "dvb_channel_1.set", "dvb_userset"})
    EXPECT_FALSE(std::filesystem::exists(hostPath(left))) << left;

  // The python reader sees what the manager holds.
  const json file = readTool();
  EXPECT_FALSE(file["truncated"].get<bool>());
  EXPECT_EQ(file["version"], 27);
  EXPECT_EQ(file["volume"], 20);
  EXPECT_EQ(file["audio_mode"], 3);
  EXPECT_EQ(file["mute"], 1);
  ASSERT_EQ(file["users"].size(), 1u);
  const json &r = file["users"][0]["record"];
  EXPECT_EQ(file["users"][0]["id"], 1);
  EXPECT_EQ(r["channel_count"], 2);
  EXPECT_EQ(r["off_type"], listOf(admin)->offType);
  ASSERT_EQ(r["channels"].size(), 2u);
  EXPECT_EQ(r["channels"][1]["volume"], 33);
  EXPECT_EQ(r["channels"][1]["stat_times"], 7);
  bool sawOff = false;
  for (const json &o : r["off_channels"])
    if (o["service_id"] == 6 && o["number"] == 2) sawOff = true;
  EXPECT_TRUE(sawOff) << r.dump();

  // A new start: the channels, then the off-channels and the saved volume and mute.
  const uint16_t offType = listOf(admin)->offType;
  restart();
  admin = me->users[0];
  ChannelList *list = listOf(admin);
  ASSERT_EQ(ChannelList_invokeCtrl(list, CHANNELS_INVOKE_GET_SIZE, 0, 0, 0), 2);
  EXPECT_EQ(list->offType, offType);
  EXPECT_EQ(list->offServiceId[1], 6);
  EXPECT_EQ(list->offNumber[1], 2);
  int volumes = 0;
  for (int i = 0; i < list->counts[1]; ++i)
    if (list->arrays[1][i] && list->arrays[1][i]->service_id == 6) volumes = list->arrays[1][i]->volume;
  EXPECT_EQ(volumes, 33);
  intptr_t mute = 0;
  UserManager_getProperty(me, USERMGR_PROP_MUTE, &mute);
  EXPECT_EQ(mute, 1);
  EXPECT_EQ(me->savedVolume, 20);
  EXPECT_EQ(me->savedAudioMode, 3);
  EXPECT_EQ(me->state & USERMGR_STATE_VOLUME_MASK, 1u) << "read, not applied yet";
}

TEST_F(UserOffChannelTest, AFileOfTwoUsersReadForTheSecondOnlySkipsTheFirst) {
  restart();
  DvbUser *admin = me->users[0];
  ASSERT_EQ(add("Ann"), 1);
  DvbUser *ann = me->users[1];
  ASSERT_EQ(DvbUser_active(ann), USER_ACTIVE_MEMORY);
  listOf(admin)->sortType = listOf(ann)->sortType = 1;
  UserChannel *a = channel(admin, 5, 1);
  UserChannel *x = channel(ann, 77, 9);
  forget(admin);
  forget(ann);
  play(admin, a);
  play(ann, x);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_OFFCHANNEL_SAVE, 0, 0, 0), 2);
  forget(admin);
  forget(ann);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_OFFCHANNEL_READ, 2, 0, 0), 1);
  EXPECT_EQ(listOf(ann)->offServiceId[1], 77);
  EXPECT_EQ(listOf(ann)->offNumber[1], 9);
  EXPECT_EQ(listOf(admin)->offNumber[1], 0xFFFF) << "the administrator's record was read past";
  // No file: nothing read, the volume state stays.
  std::filesystem::remove(hostPath("dvb_offchannel"));
  me->state &= ~static_cast<uint32_t>(USERMGR_STATE_VOLUME_MASK);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_OFFCHANNEL_READ, 0, 0, 0), 0);
  EXPECT_EQ(me->state & USERMGR_STATE_VOLUME_MASK, 0u);
}

// A user becoming current whose list has no off-channels loaded reads its own from the file.
TEST_F(UserOffChannelTest, BecomingCurrentWithoutOffChannelsReadsThem) {
  DvbUser *ann = nullptr;
  ASSERT_NO_FATAL_FAILURE(annPlaying(&ann));
  ASSERT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_OFFCHANNEL_SAVE, 0, 0, 0), 2);
  forget(ann);
  listOf(ann)->flags &= ~static_cast<uint32_t>(CHANNELLIST_FLAG_OFF_LOADED);
  UserManager_setProperty(me, USERMGR_PROP_CURRENT_USER, reinterpret_cast<intptr_t>(ann));
  ASSERT_EQ(me->currentUser, ann);
  EXPECT_TRUE(logged("OFFCHANNEL IS NOT LOADED, reLoad offChannel now"));
  EXPECT_EQ(listOf(ann)->offServiceId[1], 77);
  EXPECT_EQ(listOf(ann)->offNumber[1], 9);
}

// A user whose lists are not loaded keeps its record of the file when the file is written
// again, and gets it back when it is loaded.
TEST_F(UserOffChannelTest, AListedUsersRecordStaysWhenTheFileIsWrittenAgain) {
  DvbUser *ann = nullptr;
  ASSERT_NO_FATAL_FAILURE(annPlaying(&ann));
  saveAll();
  ASSERT_EQ(add("Bob"), 1);  // Ann is listed now, her lists empty
  ASSERT_EQ(DvbUser_active(ann), USER_ACTIVE_LISTED);
  UserManager_setProperty(me, USERMGR_PROP_MUTE, 1);
  EXPECT_EQ(UserManager_invokeCtrl(me, USERMGR_INVOKE_OFFCHANNEL_SAVE, 0, 0, 0), 3);
  const json file = readTool();
  ASSERT_EQ(file["users"].size(), 3u);
  EXPECT_EQ(file["users"][1]["id"], 2);
  EXPECT_EQ(file["users"][1]["record"]["channel_count"], 1) << "Ann's record as it was";
  EXPECT_EQ(file["users"][2]["record"]["channel_count"], 0) << "Bob's empty list";
  EXPECT_EQ(file["mute"], 1);
  EXPECT_EQ(DvbUser_invokeCommand(ann, 20, 0, 0, 0), 1);
  EXPECT_EQ(DvbUser_active(ann), USER_ACTIVE_MEMORY);
  EXPECT_EQ(listOf(ann)->offServiceId[1], 77);
  EXPECT_EQ(listOf(ann)->offNumber[1], 9);
}

// A save cut before any of its file steps, and after the last, leaves on the disk a set whose
// files agree: the old one (one user, no mute, the administrator's reservations kept by default)
// or the new one (two users, mute on, a keep time of 90 s), whatever the next start's recovery
// finds.
TEST_F(UserOffChannelTest, ASaveCutAtAnyStepLeavesTheOldSetOrTheNew) {
  restart();
  saveAll();
  const Snapshot old = snapshot();
  ASSERT_TRUE(old.at("dvb_user") && old.at("dvb_offchannel"));

  static std::vector<Snapshot> *cuts = nullptr;
  std::vector<Snapshot> seen;
  cuts = &seen;
  UserSaveSet_setEventHook([](int) { cuts->push_back(snapshot()); });
  UserManager_setProperty(me, USERMGR_PROP_MUTE, 1);
  OrderList_invokeCtrl(static_cast<OrderList *>(me->users[0]->orderList), ORDERS_INVOKE_SET_KEEP_TIME, 90, 0, 0);
  ASSERT_EQ(add("Ann"), 1);  // saves everything at once
  UserSaveSet_setEventHook(nullptr);
  seen.push_back(snapshot());
  ASSERT_GE(seen.size(), 6u) << "staged files, the record, the renames, the record's removal";

  bool sawOld = false, sawNew = false;
  for (size_t k = 0; k < seen.size(); ++k) {
    SCOPED_TRACE("cut before file step " + std::to_string(k));
    restore(seen[k]);
    restart();
    intptr_t mute = -1;
    UserManager_getProperty(me, USERMGR_PROP_MUTE, &mute);
    const intptr_t keep =
        OrderList_invokeCtrl(static_cast<OrderList *>(me->users[0]->orderList), ORDERS_INVOKE_GET_KEEP_TIME, 0, 0, 0);
    if (me->userCount == 1) {
      EXPECT_EQ(mute, 0);
      EXPECT_EQ(keep, -2);
      sawOld = true;
    } else {
      EXPECT_EQ(me->userCount, 2);
      EXPECT_EQ(mute, 1);
      EXPECT_EQ(keep, 90);
      sawNew = true;
    }
    for (const std::string &name : setFiles())
      if (name.find(".set") != std::string::npos || name == "dvb_userset") {
        EXPECT_FALSE(std::filesystem::exists(hostPath(name))) << name << " left after the recovery";
      }
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
}

// One file of the set that cannot be written keeps the whole old set and every save flag of it;
// the next save writes them.
TEST_F(UserOffChannelTest, OneUnwritableFileKeepsTheWholeOldSet) {
  restart();
  saveAll();
  const Snapshot old = snapshot();
  // A folder where the staged off-channel file would go: its write fails, even for root.
  std::filesystem::create_directories(hostPath("dvb_offchannel.set"));
  UserManager_setProperty(me, USERMGR_PROP_MUTE, 1);
  ASSERT_EQ(add("Ann"), 1);
  EXPECT_EQ(me->saveFlags & (USERMGR_SAVE_USERS | USERMGR_SAVE_OFFCHANNEL), static_cast<uint32_t>(USERMGR_SAVE_USERS | USERMGR_SAVE_OFFCHANNEL));
  EXPECT_TRUE(logged("user files not written"));
  EXPECT_EQ(snapshot().at("dvb_user"), old.at("dvb_user"));
  EXPECT_EQ(snapshot().at("dvb_offchannel"), old.at("dvb_offchannel"));
  EXPECT_FALSE(std::filesystem::exists(hostPath("dvb_user.set")));
  std::filesystem::remove(hostPath("dvb_offchannel.set"));
  UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, 0, 0, 0);
  EXPECT_EQ(me->saveFlags & (USERMGR_SAVE_USERS | USERMGR_SAVE_OFFCHANNEL), 0u);
  restart();
  EXPECT_EQ(me->userCount, 2);
  intptr_t mute = 0;
  UserManager_getProperty(me, USERMGR_PROP_MUTE, &mute);
  EXPECT_EQ(mute, 1);
}

}  // namespace
