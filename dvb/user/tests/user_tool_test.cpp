// The python reader and writer of "dvb_user" (tools/dvbfiles/dvb_user.py) against the manager:
// the reader sees field by field what the manager holds, and the manager reads the damaged
// files the writer makes without going past a field.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "configure.h"
#include "dvb_user_manager.h"
#include "dvbcore_test_env.h"
#include "user_db_env.h"
#include "user_records.h"

namespace {

using nlohmann::json;

using dvbtest::run;

std::string tool() { return std::string(USER_PYTHON) + " " + USER_TOOLS + "/dvbfiles/dvb_user.py"; }

class UserToolTest : public usertest::UserDbTest {
 protected:
  json readFile() { return json::parse(run(tool() + " '" + dvbtest::dvbHostPath("dvb_user").string() + "'")); }
};

TEST_F(UserToolTest, TheReaderSeesWhatTheManagerHolds) {
  restart();
  ASSERT_EQ(add("Ann"), 1);
  DvbUser *admin = me->users[0];
  DvbUser_setProperty(admin, 6, 1);
  DvbUser_setProperty(admin, 32, 77);
  DvbUser_invokeCommand(admin, 17, 12, 0, 0);
  auto *p = reinterpret_cast<UserPlaylist *>(UserManager_invokeCtrl(me, USERMGR_INVOKE_MEMMGR_MALLOCVM, 5, 42, 1));
  PlaylistList_invokeCtrl(static_cast<PlaylistList *>(admin->playlistList), PLAYLISTS_INVOKE_ADD,
                          reinterpret_cast<intptr_t>(p), 0, 0);
  me->mainFrequency = 0x03060000;
  me->cfg11 = 1.5f;
  UserManager_invokeCtrl(me, USERMGR_INVOKE_SAVE, USERMGR_SAVE_USERS, 0, 0);

  const json file = readFile();
  EXPECT_FALSE(file["truncated"].get<bool>());
  EXPECT_EQ(file["version"], 27);
  EXPECT_EQ(file["ids"], json::array({1, 2}));
  EXPECT_EQ(file["main_frequency"], 0x03060000);
  EXPECT_EQ(file["cfg11"], 1.5);
  ASSERT_EQ(file["users"].size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const DvbUser *u = me->users[i];
    const json &entry = file["users"][i];
    const json &r = entry["record"];
    EXPECT_EQ(entry["id"], u->userId);
    EXPECT_EQ(entry["active"], DvbUser_active(u));
    EXPECT_EQ(r["name"], u->name);
    EXPECT_EQ(r["password"], u->password);
    EXPECT_EQ(r["code"], u->code);
    EXPECT_EQ(r["font_size"], u->fontSize);
    EXPECT_EQ(r["ui_language"], u->UILanguage);
    EXPECT_EQ(r["value_u"], u->valueU);
    EXPECT_EQ(r["info_timeout"], u->infoTimeout);
    EXPECT_EQ(r["common"], DvbUser_isCommon(u) == 1);
    EXPECT_EQ(r["current"], DvbUser_active(u) == USER_ACTIVE_CURRENT);
    EXPECT_EQ(r["start_locked"], (u->state & DVBUSER_FLAG_START_LOCKED) != 0);
    EXPECT_EQ(r["sound_control"], (u->state & DVBUSER_FLAG_SOUND_CONTROL) != 0);
    EXPECT_EQ(r["playlists"].size(), static_cast<size_t>(static_cast<PlaylistList *>(u->playlistList)->count));
  }
  EXPECT_EQ(file["users"][0]["record"]["playlists"][0]["key"], 42);
}

TEST_F(UserToolTest, DamagedFilesFromTheWriterAreReadWithinTheirFields) {
  const std::string forty(40, 'L');
  const json doc = {
      {"ids", {1, 9, 2, 2}},
      {"users",
       {{{"id", 1}, {"active", 3}, {"record", {{"name", "Boss"}, {"password", "pw"}}}},
        {{"id", 9}, {"record", {{"name", "Nine"}, {"common", true}}}},
        {{"id", 2}, {"record", {{"name", forty}, {"password", "after"}, {"common", true},
                                {"playlists", json::array({{{"key", 1}}, {{"key", 2}}})}}}},
        {{"id", 2}, {"record", {{"name", "Again"}, {"common", true}}}}}},
  };
  const std::string path = dvbtest::dvbHostPath("dvb_user").string();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string input = (std::filesystem::current_path() / "doc.json").string();
  std::ofstream(input) << doc.dump();
  run(tool() + " write '" + path + "' < '" + input + "'");
  std::filesystem::remove(input);
  restart();
  ASSERT_EQ(me->userCount, 2);
  EXPECT_STREQ(me->users[0]->name, "Boss");
  EXPECT_EQ(me->users[1]->userId, 2);
  EXPECT_EQ(std::string(me->users[1]->name), forty.substr(0, 31));
  EXPECT_STREQ(me->users[1]->password, "after");
  EXPECT_EQ(static_cast<PlaylistList *>(me->users[1]->playlistList)->count, 2) << "the playlists after the long name";
  EXPECT_TRUE(logged("user id 9 skipped"));
  EXPECT_TRUE(logged("user id 2 skipped"));
}

}  // namespace
