// The user database in the started DVB core: the core's start makes and loads the manager
// through the user-database seam and keeps it as its record of kind 26, the DVB message
// module's tick drives its timer on the shell loop, and the "dvbcore" slots 72 to 75, called
// from another thread meanwhile, take the dvbcore lock (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "configure.h"
#include "dvb_user_manager.h"
#include "dvbc_guards.h"
#include "dvbc_shell_env.h"
#include "channel_list.h"
#include "dvbc_user.h"
#include "dvbcore_interface.h"
#include "module_dvb.h"
#include "storage_manager.h"
#include "user_db_env.h"
#include "user_time_env.h"

namespace {

using U = uintptr_t;

class UserShellTest : public dvbtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The start-up's key lock is not what these tests check (the loop's tick reaches the user
    // database after it): 500 ms instead of 8 s.
    configure("startup-key-lock-ms = 500\n");
    usertest::removeUserFiles();
    Configure_initialize();
    ASSERT_EQ(ADStorage_initialize(), 1);
    ModuleDvb_install();
    DvbUserDb_install();  // the real user database in place of the shell tests' double
  }
  void TearDown() override {
    DVBSI_finalize();
    // The store's writer thread ends before the test's folder goes.
    ADStorage_finalize();
    ShellTest::TearDown();
    DvbUserDb_uninstall();
    ModuleDvb_uninstall();
    Configure_finalize();
  }
  static DvbcLateSlotFn slot(int n) { return reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[n]); }
  // The manager's start-wait time, read under the lock the loop writes it under.
  static int64_t startWait(DvbUserManager *me) {
    dvbcore::CoreGuard lock;
    return me->startWaitMs;
  }
};

TEST_F(UserShellTest, TheCoreMakesLoadsTicksAndDeletesTheManagerWhileTheSlotsAreCalled) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  auto *const *record = static_cast<DvbUserManager *const *>(DVBSI_getHandle(26));
  ASSERT_NE(record, nullptr);
  DvbUserManager *me = *record;
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me, UserManager_getHandle());
  EXPECT_EQ(me->userCount, 1) << "loaded: the administrator";
  EXPECT_FALSE(logged("DvbUserManager_new absent"));
  EXPECT_FALSE(logged("DvbUserManager_loadUsers absent"));
  ASSERT_EQ(DVBSI_start(), 1);

  // The page side: the slots from another thread while the loop ticks.
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread pages([&] {
    while (!stop.load()) {
      int32_t mute = -1;
      slot(72)(0, 14, static_cast<U>(calls.load() & 1), 0, 0, 0);
      slot(73)(0, 14, reinterpret_cast<U>(&mute), 0, 0, 0);
      slot(75)(0, 0, 0, static_cast<U>(calls.load() % 100), 0, 0);
      slot(74)(0, 0, 0, 0, 0, 0);
      if (mute != 0 && mute != 1) ADD_FAILURE() << "mute " << mute;
      calls.fetch_add(1);
    }
  });
  // The tick reached the manager: its start wait began on the loop.
  bool ticked = false;
  for (int i = 0; i < 3000 && !ticked; ++i) {
    ticked = startWait(me) != 0;
    if (!ticked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  while (calls.load() < 200) std::this_thread::yield();
  stop.store(true);
  pages.join();
  EXPECT_TRUE(ticked) << "the DVB message module's tick reaches the manager";

  DVBSI_finalize();
  EXPECT_EQ(UserManager_getHandle(), nullptr) << "deleted with the core";
  EXPECT_FALSE(logged("DvbUserManager_chunkDelele  ERROR")) << "every pool empty";
}

// Two page-like threads list users, orders and alarms and update a user while the shell loop's
// tick runs the current user's reservation and alarm engines on the box clock, until the alarm
// engine has fired an alarm the page set.
TEST_F(UserShellTest, PagesListUsersOrdersAndAlarmsAndUpdateAUserWhileTheLoopTicks) {
  using usertest::BoxClock;
  SdkTm ten{};
  ten.tm_year = 2026 - 1900;
  ten.tm_mon = 11;
  ten.tm_mday = 30;
  ten.tm_hour = 10;
  const int64_t base = sdk_mktime(&ten);
  BoxClock::zone = 0;
  BoxClock::mark = sdk_testClock_offset();
  BoxClock::base = base;
  ASSERT_EQ(BoxClock::install(), 1);
  dvbcore_forgetInterfaces();
  dvbcore_lookupInterfaces();

  ASSERT_EQ(DVBSI_initialize(), 1);
  auto *const *record = static_cast<DvbUserManager *const *>(DVBSI_getHandle(26));
  ASSERT_NE(record, nullptr);
  DvbUserManager *me = *record;
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(DVBSI_start(), 1);
  DvbUserRecord admin{};
  ASSERT_EQ(User_getCurrentUser(&admin), 1);
  admin.infoTimeout = 5;
  ASSERT_EQ(User_updateUser(&admin), 1);
  // Two service orders later in the day and an alarm 30 s on, for the engines' rounds.
  for (int hour : {14, 16}) {
    DvbOrderRecord order{};
    ASSERT_EQ(User_createOrder(1, &order, nullptr), 1);
    order.serviceId = static_cast<uint16_t>(hour);
    order.serviceType = 1;
    order.year = 2026 - 1900;
    order.month = 11;
    order.day = 30;
    order.hour = hour;
    order.duration = 600;
    ASSERT_EQ(User_addOrder(1, &order), 1) << hour;
  }
  DvbAlarmRecord alarm{};
  const int32_t due[9] = {30, 0, 10, 30, 11, 2026 - 1900, 0, 0, 0};
  std::memcpy(alarm.time, due, sizeof due);
  alarm.type = 5;
  alarm.durationTime = 600;
  std::strcpy(alarm.content, "tea");
  ASSERT_EQ(User_addAlarm(1, &alarm), 1);
  dvbtest::Recorder::clear();

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, writes{0};
  std::thread lister([&] {
    DvbUserRecord users[4];
    DvbOrderRecord orders[4];
    DvbAlarmRecord alarms[4];
    while (!stop.load()) {
      const int n = User_getUsers(users, 4);
      if (n != 1) ADD_FAILURE() << "users " << n;
      if (n == 1 && users[0].infoTimeout != 5 && users[0].infoTimeout != 9) ADD_FAILURE() << "timeout " << users[0].infoTimeout;
      if (const int o = User_getOrders(1, nullptr, 0, 0, 0, 0); o != 2) ADD_FAILURE() << "orders " << o;
      User_getOrders(1, orders, 4, 0, 0, 0);
      if (const int a = User_getAlarms(1, alarms, 4); a != 1) ADD_FAILURE() << "alarms " << a;
      reads.fetch_add(1);
    }
  });
  std::thread updater([&] {
    while (!stop.load()) {
      DvbUserRecord user{};
      if (User_getCurrentUser(&user) != 1) ADD_FAILURE() << "no current user";
      user.infoTimeout = (writes.load() & 1) ? 9 : 5;
      User_updateUser(&user);
      writes.fetch_add(1);
    }
  });
  bool ticked = false;
  for (int i = 0; i < 3000 && !ticked; ++i) {
    ticked = startWait(me) != 0;
    if (!ticked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Past the manager's start wait, then the box clock on a second at a time until the alarm is
  // due: its page event comes from the engine on the loop while the pages keep calling.
  auto fired = [] {
    for (const auto &c : dvbtest::Recorder::named("control.post"))
      if (c.args[1] == 8335) return true;
    return false;
  };
  sdk_testClock_advance(16000);
  for (int i = 0; i < 2000 && !fired(); ++i) {
    if (BoxClock::now() < base + 40) sdk_testClock_advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  while (reads.load() < 200 || writes.load() < 200) std::this_thread::yield();
  stop.store(true);
  lister.join();
  updater.join();
  EXPECT_TRUE(ticked);
  EXPECT_TRUE(fired()) << "the alarm engine ran on the loop";
  DVBSI_finalize();
  sdk_unregisterModule("Dazuvuriv");
  dvbcore_forgetInterfaces();
  sdk_testClock_reset();
}

}  // namespace

namespace {

TEST_F(UserShellTest, PagesListAndUpdateChannelsWhileTheLoopRebuildsTheLists) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  auto *const *record = static_cast<DvbUserManager *const *>(DVBSI_getHandle(26));
  ASSERT_NE(record, nullptr);
  DvbUserManager *me = *record;
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(DVBSI_start(), 1);
  {
    // Channels without a service in the administrator's list, placed under the lock.
    dvbcore::CoreGuard core;
    auto *list = static_cast<ChannelList *>(UserManager_getCurrentUser()->channelList);
    ASSERT_NE(list, nullptr);
    for (uint16_t n = 1; n <= 4; ++n) {
      auto *c = static_cast<UserChannel *>(UserChannel_new(list, &me->chunks.memChannel, 0, 0, 1));
      ASSERT_NE(c, nullptr);
      c->type = 1;
      c->user_channel = n;
      c->flag |= USERCHANNEL_FLAG_VALID;
      ASSERT_EQ(ChannelList_append(list, c), 1);
    }
    ChannelList_setChannelId(list);
  }

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, writes{0}, rebuilds{0};
  std::thread lister([&] {
    BrellianChannel channels[8];
    while (!stop.load()) {
      // The whole list or, once a rebuild without the DVB module's services dropped the
      // channels that have none, nothing: never a list half rebuilt.
      const int n = User_getChannels(1, channels, 8, 0, nullptr);
      if (n != 4 && n != 0) ADD_FAILURE() << "channels " << n;
      ChannelFilter tv{};
      tv.key0 = 0x10001;
      User_getChannels(1, channels, 8, 0, &tv);
      reads.fetch_add(1);
    }
  });
  std::thread updater([&] {
    while (!stop.load()) {
      BrellianChannel c{};
      if (User_getChannelAt(1, 2, 0, &c) == 1) {
        c.chroma = static_cast<uint8_t>(writes.load() & 0x3F);
        UserChannel_update(&c);
      }
      writes.fetch_add(1);
    }
  });
  // The loop's side: the lists rebuilt after a search (kept while the DVB module has no
  // services) under the dvbcore lock, and the manager's ticks.
  std::thread search([&] {
    while (!stop.load()) {
      Users_updateChannels(1);
      rebuilds.fetch_add(1);
    }
  });
  bool ticked = false;
  for (int i = 0; i < 3000 && !ticked; ++i) {
    ticked = startWait(me) != 0;
    if (!ticked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  while (reads.load() < 200 || writes.load() < 200 || rebuilds.load() < 50) std::this_thread::yield();
  stop.store(true);
  lister.join();
  updater.join();
  search.join();
  EXPECT_TRUE(ticked);
  DVBSI_finalize();
}

}  // namespace
