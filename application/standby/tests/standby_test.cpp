// The standby module: its hooks, the "STANDBY" table slot by slot, and the CA manager's
// standby notices through recording doubles in control's optional-service table.
#include "standby.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "control_registry.h"
#include "sdk_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Checks the standby module from outside, through its hooks and the table fetched back from the
// registry. The fixture brings up the module bridge for each test and takes everything down again;
// the two doubles, once installed, write what they receive into file-scope variables that the
// tests read afterwards. Those variables outlive a test, so SetUp clears them.
std::vector<int> g_enterCalls;
int g_exitCalls = 0;

// Answers -1 where Standby_enter answers 0, so a leaked answer would show as a failed comparison.
int recordEnter(int wakeTime) {
  g_enterCalls.push_back(wakeTime);
  return -1;  // what the CA manager answers; ignored
}
int recordExit() {
  ++g_exitCalls;
  return -1;
}

class StandbyTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    g_enterCalls.clear();
    g_exitCalls = 0;
  }
  // Also runs after a failed assertion or a test that never initialised the module; stop and
  // finalise both accept a missing record.
  void TearDown() override {
    Standby_stop();
    Standby_finalize();
    ControlRegistry_reset();
    sdk_modBridge_finalize();
    SdkTest::TearDown();
  }
  void installDoubles() {
    ASSERT_EQ(ControlRegistry_set("CAManager_notifyCAEnterStandby", reinterpret_cast<void *>(&recordEnter)), 1);
    ASSERT_EQ(ControlRegistry_set("CAManager_notifyCAExitStandby", reinterpret_cast<void *>(&recordExit)), 1);
  }
};

// Start is refused whenever there is no record, both before the first initialise and after
// finalise.
TEST_F(StandbyTest, HooksRegisterOnceAndStartOnlyAfterInitialise) {
  EXPECT_EQ(Standby_start(), 0) << "never initialised";
  EXPECT_EQ(sdk_getModuleOps("STANDBY"), nullptr);
  ASSERT_EQ(Standby_initialize(), 1);
  void *table = sdk_getModuleOps("STANDBY");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Standby_initialize(), 1) << "a second call returns at once";
  EXPECT_EQ(sdk_getModuleOps("STANDBY"), table);
  EXPECT_EQ(Standby_start(), 1);
  EXPECT_EQ(Standby_stop(), 0);
  EXPECT_EQ(Standby_finalize(), 0);
  EXPECT_EQ(sdk_getModuleOps("STANDBY"), nullptr) << "finalise unregisters the table";
  EXPECT_EQ(Standby_start(), 0);
  EXPECT_EQ(Standby_initialize(), 1) << "the module can come up again";
  EXPECT_NE(sdk_getModuleOps("STANDBY"), nullptr);
}

TEST_F(StandbyTest, TableSlotBySlot) {
  installDoubles();
  ASSERT_EQ(Standby_initialize(), 1);
  ASSERT_EQ(Standby_start(), 1);
  auto *t = static_cast<StandbyInterface *>(sdk_getModuleOps("STANDBY"));
  ASSERT_NE(t, nullptr);
  // Reads the struct as an array of pointers, which relies on the size check in standby.cpp: 18
  // members that together take the room of 18 void pointers.
  void **slots = reinterpret_cast<void **>(t);
  EXPECT_EQ(slots[0], reinterpret_cast<void *>(&Standby_getState));
  EXPECT_EQ(slots[1], reinterpret_cast<void *>(&Standby_enter));
  EXPECT_EQ(slots[2], reinterpret_cast<void *>(&Standby_leave));
  for (int i = 0; i < STANDBY_TABLE_SLOTS; ++i) EXPECT_NE(slots[i], nullptr) << i;

  // Each entry pairs a slot number with a call through the named member, and the number picks the
  // expected answer. Slot 1 turns any answer but 0 into 99, which matches no expected value.
  const std::pair<int, std::function<int()>> cases[] = {
      {0, [&] { return t->getState(); }},
      {1, [&] { return t->enter(30) == 0 ? 0 : 99; }},
      {2, [&] { return t->leave(5, 1); }},
      {3, [&] { return t->query3(); }},
      {4, [&] { return t->query4(); }},
      {5, [&] { return t->query5(); }},
      {6, [&] { return t->query6(); }},
      {7, [&] { return t->query7(); }},
      {8, [&] { return t->noticeUpgrade(); }},
      {9, [&] { return t->noticeStartupDone(1); }},
      {10, [&] { return t->noticeChannelOrder10(4); }},
      {11, [&] { return t->noticeChannelOrder11(4); }},
      {12, [&] { return t->noticeChannelOrder12(); }},
      {13, [&] { return t->noticeMessage13(); }},
      {14, [&] { return t->noticeFlag14(1); }},
      {15, [&] { return t->noticeFlag15(0); }},
      {16, [&] { return t->query16(); }},
      {17, [&] { return t->noticeMessage(6145, 1, 2); }},
  };
  const int expected[STANDBY_TABLE_SLOTS] = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const auto &[slot, call] : cases) EXPECT_EQ(call(), expected[slot]) << "slot " << slot;
  // A single element means that calling all 18 slots reached the double once, with wake time 30
  // passed on unchanged.
  EXPECT_EQ(g_enterCalls, std::vector<int>{30}) << "only slot 1 tells the CA manager";
  EXPECT_EQ(g_exitCalls, 1) << "only slot 2 tells the CA manager";
}

TEST_F(StandbyTest, EnterAndLeaveOnlyTellTheCaManager) {
  installDoubles();
  ASSERT_EQ(Standby_initialize(), 1);
  ASSERT_EQ(Standby_start(), 1);
  EXPECT_EQ(Standby_getState(), 0);
  // Drops what was captured earlier, so the two lines searched for below must come from this
  // Standby_enter call.
  sdktest::Capture::clear();
  EXPECT_EQ(Standby_enter(0), 0);
  EXPECT_EQ(Standby_getState(), 0) << "entering changes no state";
  EXPECT_EQ(g_enterCalls, std::vector<int>{0});
  const std::string log = sdktest::Capture::all();
  EXPECT_NE(log.find("[STANDBY]_enter waketime = 0 \n"), std::string::npos) << log;
  EXPECT_NE(log.find("[STANDBY]_enter out. flag = 0 \n"), std::string::npos) << log;
  EXPECT_EQ(Standby_leave(0, 1), 1);
  EXPECT_EQ(g_exitCalls, 1);

  // Without a CA manager both still answer.
  ControlRegistry_reset();
  EXPECT_EQ(Standby_enter(1000), 0);
  EXPECT_EQ(Standby_leave(0, 0), 1);
  // The wake time 1000 was not recorded: the list still holds just the 0 from the first call.
  EXPECT_EQ(g_enterCalls.size(), 1u);
}

}  // namespace
