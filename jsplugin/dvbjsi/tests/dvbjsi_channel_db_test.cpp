// Channel and Channels over the real user database (installed as at start-up) with the real
// channel fronts: channels placed by hand in the administrator's list, read and changed from a
// page, and what the database then holds.
#include "channel/dvbjsi_channel.h"
#include "channel_list.h"
#include "configure.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_user_manager.h"
#include "dvbc_guards.h"
#include "dvbc_shell_env.h"
#include "dvbc_neighbours.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_internal.h"
#include "dvbjsi_test_service.h"
#include "jscore_api.h"
#include "module_dvb.h"
#include "storage_manager.h"
#include "js_test_pages.h"
#include "user_channel.h"
#include "user_db_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace dvbjsitest {
namespace {

class DvbjsiChannelDb : public usertest::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(restart());
    DvbUserDb_install();
    page = jscore_page_context_create("ui://home/channels.htm");
    dvbjsi::ChannelsRecord mine{1, 0};
    put("channels", Channels_makeObject(page, &mine));
  }
  void TearDown() override {
    jscore_page_context_release(page);
    DvbUserDb_uninstall();
    if (me) UserManager_destroy(me);
    me = nullptr;
    for (SDTService *s : services_) SDTService_delete(s);
    UserDbTest::TearDown();
  }
  static ChannelList *list() { return static_cast<ChannelList *>(UserManager_getCurrentUser()->channelList); }
  SDTService *service(uint16_t sid, int type) {
    SDTService *s = SDTService_new(nullptr);
    const uint16_t ids[3] = {0x10, 0x20, sid};
    SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
    SDTService_setProperty(s, SERVICE_PROP_TYPE, static_cast<uintptr_t>(type), 0);
    services_.push_back(s);
    return s;
  }
  UserChannel *place(SDTService *s, uint16_t type, uint16_t number) {
    auto *c = static_cast<UserChannel *>(
        UserChannel_new(list(), &me->chunks.memChannel, reinterpret_cast<intptr_t>(s), 0, 1));
    EXPECT_NE(c, nullptr);
    if (!c) return nullptr;
    c->type = type;
    c->user_channel = number;
    c->logic_channel = static_cast<uint16_t>(number + 10);
    c->flag |= USERCHANNEL_FLAG_VALID;
    EXPECT_EQ(ChannelList_append(list(), c), 1);
    ChannelList_setChannelId(list());
    return c;
  }
  void put(const char *name, JSValueRef value) {
    ASSERT_NE(value, nullptr) << name;
    jsPutGlobal(page, name, value);
  }
  std::string eval(const std::string &script) { return jsEvalText(page, script); }

  JSGlobalContextRef page = nullptr;
  std::vector<SDTService *> services_;
};

TEST_F(DvbjsiChannelDb, APageReadsAndChangesTheUsersChannels) {
  UserChannel *tv = place(service(5, 1), 1, 1);
  UserChannel *tv2 = place(service(6, 1), 1, 2);
  place(service(8, 2), 2, 3);
  EXPECT_EQ(eval("channels.length"), "3");
  EXPECT_EQ(eval("channels.getVideoList().map(function(c) { return c.serviceId; }).join()"), "5,6");
  EXPECT_EQ(eval("channels.getAudioList().map(function(c) { return c.userChannel; }).join()"), "3");
  EXPECT_EQ(eval("channels.getAt(1).userChannel + ',' + channels.getAt(1).logicChannel"), "2,12");

  // The list keeps its own order (by number within a type): find channels by service id.
  eval("function of(sid) { for (var i = 0; i < channels.length; ++i) { var x = channels.getAt(i);"
       " if (x.serviceId == sid) return x; } }");

  // Setters write through to the database.
  EXPECT_EQ(eval("var c = of(5); c.userChannel = 9; c.favorite = 2; c.favoritePosition = 4;"
                 " [c.userChannel, c.favorite, c.favoritePosition].join()"),
            "9,2,4");
  EXPECT_EQ(tv->user_channel, 9);
  EXPECT_EQ(eval("of(5).favorite + ',' + channels.getVideoList('favorite').length"), "2,1");
  EXPECT_EQ(eval("c.setFavoriteLevel(0, 16) + ',' + of(5).favorite"), "0,2") << "a level that does not fit";
  EXPECT_EQ(eval("channels.getChannelByNum(9).serviceId"), "5");
  EXPECT_EQ(eval("Array.isArray(channels.getChannelByNum(70))"), "true");
  EXPECT_EQ(eval("c.lock = 1; of(5).lock"), "1");
  EXPECT_EQ(tv->lock, 1);
  EXPECT_EQ(eval("of(6).hide = 1; channels.getVideoList().length + ',' + channels.getVideoList('hide').length"),
            "1,1");
  EXPECT_NE(tv2->flag & USERCHANNEL_FLAG_HIDE, 0u);

  // A second object of the same entry sees the change once it refreshes.
  EXPECT_EQ(eval("var again = of(5); c.userChannel = 11; again.userChannel"), "11");

  // Lookups the core answers -1 or 0 for are none.
  EXPECT_EQ(eval("[channels.getChannelByServiceId(5).length, channels.getChannelByLogicalId(11).length,"
                 " channels.getChannelByChannelId(1).length].join()"),
            "0,0,0");
  // Deleting by index.
  EXPECT_EQ(eval("channels.delete(2) + ',' + channels.length"), "1,2");
}

// No password of a user record reaches a page: the list's PIN reads undefined and is checked by
// the database.
TEST_F(DvbjsiChannelDb, TheChannelPinIsCheckedNeverRead) {
  place(service(5, 1), 1, 1);
  EXPECT_EQ(eval("typeof channels.password"), "undefined");
  EXPECT_EQ(eval("channels.password = '2468'; channels.checkPassword('2468') + ',' + channels.checkPassword('')"),
            "1,0");
  EXPECT_EQ(eval("channels.checkPassword('1357')"), "0");
}

// save() hands (user, 7) to the shell loop, which saves the user's data; here the wrapped data
// front runs that save at once. The list then survives a restart of the user database and a
// restore() with its numbers and favourites. (The test's services are loose objects no SDT
// holds, so the reloaded channels are not bound to them again: ids are not compared.)
TEST_F(DvbjsiChannelDb, SavedChannelsComeBackAfterARestartAndARestore) {
  place(service(5, 1), 1, 1);
  place(service(6, 1), 1, 2);
  dvbjsi::channelFronts().dataControl = [](int op, uintptr_t value) {
    if (op != 51) return 0;
    const auto *request = reinterpret_cast<const DvbUserSaveRequest *>(value);
    return User_save(static_cast<uint16_t>(request->userId), request->what);
  };
  eval("function of(sid) { for (var i = 0; i < channels.length; ++i) { var x = channels.getAt(i);"
       " if (x.serviceId == sid) return x; } }");
  EXPECT_EQ(eval("var c = of(6); c.userChannel = 8; c.favorite = 3; channels.save()"), "1");
  const char *numbers = "[0, 1].map(function(i) { var x = channels.getAt(i); return x.userChannel + '/' + x.favorite; })"
                        ".join() + ',' + channels.length";
  const std::string before = eval(numbers);
  EXPECT_EQ(before, "1/0,8/3,2");
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(eval("channels.restore()"), "1");
  EXPECT_EQ(eval(numbers), before);
  dvbjsi::channelFronts() = dvbjsi::realChannelFronts();
}

// up/down and favoriteUp/favoriteDown set the user's channel-change list in the database and
// ask the play manager for the next or previous channel.
TEST_F(DvbjsiChannelDb, UpAndDownSetTheChangeListAndStepThroughThePlayManager) {
  place(service(5, 1), 1, 1);
  static std::vector<int> steps;
  steps.clear();
  DvbcPlayerNeighbour player{};
  player.quickChannel = [](int command) { return steps.push_back(command), 1; };
  dvbcore_setPlayerNeighbour(&player);
  EXPECT_EQ(eval("channels.up(1)"), "null");
  EXPECT_EQ(list()->navKey, 4) << "the general list of code 2";
  EXPECT_EQ(eval("channels.favoriteDown(2)"), "null");
  EXPECT_EQ(list()->navKey, 10) << "the favourite list of code 19";
  EXPECT_EQ(eval("channels.down()"), "null");
  EXPECT_EQ(list()->navKey, 10) << "code 0 selects no list";
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 2}));
  dvbcore_setPlayerNeighbour(nullptr);
}

// save() through the running shell: the page's request crosses to the shell loop, whose data
// save has the user database write the administrator's user file and TV channel list.
class DvbjsiChannelShell : public dvbtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The shell loop's data save is the real one; the rest of its work stays the doubles'.
    work_ = dvbtest::Doubles::work;
    work_.dataSave = dvbsi_dataOperation;
    dvbcore_setShellWorkNeighbour(&work_);
    usertest::removeUserFiles();
    Configure_initialize();
    ASSERT_EQ(ADStorage_initialize(), 1);
    ModuleDvb_install();
    DvbUserDb_install();
    page = jscore_page_context_create("ui://home/channels.htm");
  }
  void TearDown() override {
    jscore_page_context_release(page);
    DVBSI_finalize();
    for (SDTService *s : services_) SDTService_delete(s);
    ADStorage_finalize();
    ShellTest::TearDown();
    DvbUserDb_uninstall();
    ModuleDvb_uninstall();
    Configure_finalize();
  }
  // Starts the core and hands the page the administrator's list.
  void startCore() {
    ASSERT_EQ(DVBSI_initialize(), 1);
    ASSERT_EQ(DVBSI_start(), 1);
    dvbjsi::ChannelsRecord mine{1, 0};
    JSStringRef n = JSStringCreateWithUTF8CString("channels");
    JSObjectSetProperty(page, jscore_context_get_global_object(page), n, Channels_makeObject(page, &mine),
                        kJSPropertyAttributeNone, nullptr);
    JSStringRelease(n);
  }
  std::string eval(const std::string &script) { return jsEvalText(page, script); }
  JSGlobalContextRef page = nullptr;
  DvbcShellWorkNeighbour work_{};
  std::vector<SDTService *> services_;
};

TEST_F(DvbjsiChannelShell, SaveHasTheShellLoopWriteTheUsersFiles) {
  ASSERT_NO_FATAL_FAILURE(startCore());
  {
    // Channels of loose services (no SDT holds them), placed in the administrator's list under
    // the lock.
    dvbcore::CoreGuard core;
    DvbUserManager *me = UserManager_getHandle();
    ASSERT_NE(me, nullptr);
    auto *list = static_cast<ChannelList *>(UserManager_getCurrentUser()->channelList);
    for (uint16_t n = 1; n <= 3; ++n) {
      SDTService *s = SDTService_new(nullptr);
      const uint16_t ids[3] = {0x10, 0x20, static_cast<uint16_t>(4 + n)};
      SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
      SDTService_setProperty(s, SERVICE_PROP_TYPE, 1, 0);
      services_.push_back(s);
      auto *c = static_cast<UserChannel *>(
          UserChannel_new(list, &me->chunks.memChannel, reinterpret_cast<intptr_t>(s), 0, 1));
      ASSERT_NE(c, nullptr);
      c->type = 1;
      c->user_channel = n;
      c->logic_channel = static_cast<uint16_t>(n + 10);
      c->flag |= USERCHANNEL_FLAG_VALID;
      ASSERT_EQ(ChannelList_append(list, c), 1);
    }
    ChannelList_setChannelId(list);
  }
  EXPECT_EQ(eval("var c = channels.getAt(1); c.userChannel = 8; c.favorite = 3; c.userChannel"), "8");
  EXPECT_EQ(eval("[0, 1, 2].map(function(i) { return channels.getAt(i).userChannel; }).join()"), "1,3,8")
      << "the list keeps its order by number";
  EXPECT_FALSE(std::filesystem::exists(dvbtest::dvbHostPath("dvb_channel_1")));
  EXPECT_EQ(eval("channels.save()"), "1");
  // The files are written by the store's writer: wait for them (generously).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto written = [] {
    return std::filesystem::exists(dvbtest::dvbHostPath("dvb_user")) &&
           std::filesystem::exists(dvbtest::dvbHostPath("dvb_channel_1"));
  };
  while (!written() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(written()) << "save() wrote no user or channel file";
  EXPECT_TRUE(logged("[dvbsi_proc] type 36884.")) << "the save crossed to the shell loop";
  EXPECT_TRUE(logged("channelList save: numschannel[1] = 3")) << "the three TV channels were saved";
}

}  // namespace
}  // namespace dvbjsitest
