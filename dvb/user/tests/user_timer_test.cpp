// The user manager's timer on the test clock: the 15-second start wait, the time-shifted TV
// list asked once of a recording "vod" double, the busy bit, deferred saves pushed back by a
// later change, and the timer bookkeeping events.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_user_manager.h"
#include "dvbcore_test_env.h"
#include "sdk_test_clock.h"

namespace {

std::vector<int> g_vodCodes;
int recordingVod(int code, uintptr_t) {
  g_vodCodes.push_back(code);
  return 0;
}

class UserTimerTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    // The file areas belong to the process: no earlier test's users.
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_user"));
    Configure_initialize();
    g_vodCodes.clear();
    UserManager_setVodSender(recordingVod);
    sdk_testClock_hold(1);
    sdk_testClock_advance(1000);  // a held clock may read 0, which the manager takes as 1 ms
    me = UserManager_create();
    ASSERT_NE(me, nullptr);
    UserManager_loadUsers(me);
  }
  void TearDown() override {
    UserManager_destroy(me);
    UserManager_setVodSender(nullptr);
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    Configure_finalize();
    DvbTest::TearDown();
  }
  void tick(int busy = 0) { UserManager_procEvent(me, 0, 0, busy); }
  void startWaitOver() {
    tick();
    sdk_testClock_advance(15000);
    tick();
    ASSERT_TRUE(me->state & USERMGR_STATE_STARTED);
  }
  static bool userFile() { return std::filesystem::exists(dvbtest::dvbHostPath("dvb_user")); }
  DvbUserManager *me = nullptr;
};

TEST_F(UserTimerTest, TwoTicks15SecondsApartAskTheVodModuleOnce) {
  struct Step {
    int64_t advance;
    int busy;
    size_t codes;
    bool started;
  } steps[] = {{0, 1, 0, false},    // busy: nothing, not even the start of the wait
               {0, 0, 0, false},    // the wait starts
               {14999, 0, 0, false}, {1, 1, 0, false}, {0, 0, 1, true}, {500, 0, 1, true}, {60000, 0, 1, true}};
  int i = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(i++);
    sdk_testClock_advance(s.advance);
    tick(s.busy);
    EXPECT_EQ(g_vodCodes.size(), s.codes);
    EXPECT_EQ((me->state & USERMGR_STATE_STARTED) != 0, s.started);
  }
  EXPECT_EQ(g_vodCodes, std::vector<int>{1510});
  // A new full load asks again at the next tick.
  UserManager_invokeCtrl(me, USERMGR_INVOKE_USER_LOAD, 0, 0, 0);
  tick();
  EXPECT_EQ(g_vodCodes, (std::vector<int>{1510, 1510}));
}

// config.ini's user-start-wait-ms sets the start wait (and the wake-up time the manager asks
// for); without it, or with a value that is not a whole number of milliseconds (logged once),
// the wait stays 15 s.
TEST_F(UserTimerTest, TheStartWaitIsFifteenSecondsOrTheConfiguredOne) {
  struct Case {
    const char *line;
    int64_t wait;
  };
  for (const Case &c : {Case{"", 15000}, Case{"user-start-wait-ms = 2000\n", 2000},
                        Case{"user-start-wait-ms = soon\n", 15000}}) {
    SCOPED_TRACE(c.line);
    configure(c.line);
    me->state &= ~static_cast<uint32_t>(USERMGR_STATE_STARTED);
    me->startWaitMs = 0;
    tick();  // the wait starts
    int64_t deadline = me->startWaitMs + 60000;
    UserManager_procEvent(me, 1, 2, reinterpret_cast<intptr_t>(&deadline));
    EXPECT_EQ(deadline, me->startWaitMs + c.wait);
    sdk_testClock_advance(c.wait - 1);
    tick();
    EXPECT_FALSE(me->state & USERMGR_STATE_STARTED);
    sdk_testClock_advance(1);
    tick();
    EXPECT_TRUE(me->state & USERMGR_STATE_STARTED);
    EXPECT_EQ(countLogged("user-start-wait-ms = 'soon' is not a number of milliseconds: 15000 ms"),
              std::string(c.line).find("soon") != std::string::npos ? 1 : 0);
  }
}

TEST_F(UserTimerTest, ADeferredSaveWaitsMoreThan3SecondsAfterTheLastChange) {
  startWaitOver();
  std::filesystem::remove(dvbtest::dvbHostPath("dvb_user"));
  UserManager_setSaveFlag(1, 0);
  struct Step {
    const char *what;
    int64_t advance;
    int mute;  // -1: no change, else the mute set before the tick
    bool written;
  } steps[] = {
      {"the same mute twice", 0, 0, false},      {"again", 0, 0, false},
      {"a change", 0, 1, false},                 {"3000 ms later", 3000, -1, false},
      {"a second change", 0, 0, false},          {"3000 ms after the first", 0, -1, false},
      {"3001 ms after the second", 3001, -1, true},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    sdk_testClock_advance(s.advance);
    if (s.mute >= 0) UserManager_setProperty(me, USERMGR_PROP_MUTE, s.mute);
    tick();
    EXPECT_EQ(userFile(), s.written);
  }
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]UserChannel.onTimer system will save channel information to flash"));
  EXPECT_EQ(me->deferredSaveMs, 0);
  EXPECT_EQ(me->saveFlags & USERMGR_SAVE_USERS, 0u);
}

TEST_F(UserTimerTest, NoSaveDuringTheStartWait) {
  tick();
  UserManager_setSaveFlag(1, 0);
  UserManager_setProperty(me, USERMGR_PROP_MUTE, 1);
  sdk_testClock_advance(5000);
  tick();
  EXPECT_FALSE(userFile());
}

TEST_F(UserTimerTest, BookkeepingLowersTheWakeUpTimeAndFollowsTheClock) {
  tick();  // the start wait begins now
  const int64_t started = me->startWaitMs;
  int64_t deadline = started + 60000;
  UserManager_procEvent(me, 1, 2, reinterpret_cast<intptr_t>(&deadline));
  EXPECT_EQ(deadline, started + 15000);
  UserManager_procEvent(me, 1, 3, 400);
  EXPECT_EQ(me->startWaitMs, started - 400);
  UserManager_procEvent(me, 1, 2, 0);  // no deadline given: nothing
  startWaitOver();
  UserManager_setProperty(me, USERMGR_PROP_MUTE, 1);
  const int64_t changed = me->deferredSaveMs;
  deadline = changed + 60000;
  UserManager_procEvent(me, 1, 2, reinterpret_cast<intptr_t>(&deadline));
  EXPECT_EQ(deadline, changed + 3001);
  int64_t earlier = changed;
  UserManager_procEvent(me, 1, 2, reinterpret_cast<intptr_t>(&earlier));
  EXPECT_EQ(earlier, changed) << "an earlier wake-up stays";
}

}  // namespace
