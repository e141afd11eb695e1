// The kernel's prompt callbacks, the service control queue and the CDCA event procedure and key
// handler against the real widgets and message list, with the SDK clock held.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ca_internal.h"
#include "ca_keys.h"
#include "ca_simulation.h"
#include "ca_widget_env.h"
#include "cdca_prompts.h"
#include "cdca_service.h"
#include "configure.h"

using namespace ca_widget_test;

namespace {

class CdcaPrompts : public CaWidgets {
 protected:
  void SetUp() override {
    Configure_initialize();
    CaWidgets::SetUp();
    m = CAManager_getInstance();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->currentCaType.load(), CA_TYPE_CDCA);
    CdcaEvents_reset();
  }
  void TearDown() override {
    if (CAS_Simulation_testMode()) CAS_Simulation_switch();
    CaWidgets::TearDown();
    Configure_finalize();
  }
  static void setOperator(int code) {
    ConfigureApi *api = Configure_getApi();
    ASSERT_TRUE(api && api->data && api->data->system);
    api->data->system->operatorId = code;
  }
  // A scrambled service: audio 0x201 under ECM 0x300, video 0x202 under ECM 0x310.
  static void startService() {
    CAServicePlay r{};
    r.serviceId = 7;
    r.audioPid = 0x201;
    r.videoPid = 0x202;
    r.pcrPid = 0x202;
    r.audioType = 3;
    r.videoType = 2;
    r.audioEcmPids[0] = 0x300;
    r.audioCaSysIDs[0] = 0x4A02;
    r.videoEcmPids[0] = 0x310;
    r.videoCaSysIDs[0] = 0x4A02;
    ASSERT_EQ(CAManager_cdca_start_service(&r), 0);
  }
  static std::vector<CdcaServiceControl> drain() {
    std::vector<CdcaServiceControl> out;
    CdcaServiceControl c{};
    while (CAManager_cdca_recvServiceControlMessage(&c) == 0) out.push_back(c);
    return out;
  }
  CAManager *m = nullptr;
};

TEST_F(CdcaPrompts, BuyMessagesShowTheirPromptOnlyForTheServicesEcmPids) {
  startService();
  tick();
  takePosts();
  struct Case {
    int type, code;
  };
  const Case table[] = {{1, 102},  {2, 103},  {3, 104},  {4, 105},  {5, 106},  {6, 107},  {7, 108},  {8, 118},
                        {9, 110},  {10, 111}, {11, 112}, {12, 113}, {13, 136}, {14, 114}, {15, 139}, {16, 140},
                        {17, 141}, {18, 142}, {19, 143}, {20, 144}, {32, 145}, {33, 146}};
  for (const Case &c : table) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(CdcaPrompts_buyCode(c.type), c.code);
    CDSTBCA_ShowBuyMessage(c.type % 2 ? 0x300 : 0x310, static_cast<uint8_t>(c.type));
    MessageItem *prompt = nextEvent(5350);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(intField(prompt, 1, 0, MESSAGE_FIELD_TYPE), c.code);
  }
  SCOPED_TRACE("types 0, 21 and 99 post 8305 and withdraw the prompt");
  for (int type : {0, 21, 99}) {
    CDSTBCA_ShowBuyMessage(0x300, 9);
    tick();
    takePosts();
    CDSTBCA_ShowBuyMessage(0x300, static_cast<uint8_t>(type));
    EXPECT_EQ(takePosts(), (std::vector<std::pair<int, int>>{{8305, 0}})) << type;
    tick();
    auto posts = takePosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].first, 5351);
  }
  SCOPED_TRACE("another ECM PID: nothing on screen");
  CDSTBCA_ShowBuyMessage(0x555, 9);
  tick();
  EXPECT_TRUE(takePosts().empty());
}

TEST_F(CdcaPrompts, OnlyOperator19StopsAndRestartsAvThroughTheQueue) {
  startService();
  SCOPED_TRACE("another operator: no stop");
  setOperator(5);
  CDSTBCA_ShowBuyMessage(0x300, 9);
  EXPECT_TRUE(drain().empty());
  setOperator(19);
  CDSTBCA_ShowBuyMessage(0x300, 9);
  CDSTBCA_ShowBuyMessage(0x300, 3);  // already stopped: once
  auto q = drain();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].kind, 1);
  EXPECT_EQ(q[0].audioPid, 0x201);
  EXPECT_EQ(q[0].videoPid, 0x202);
  CDSTBCA_ShowBuyMessage(0x300, 0);
  q = drain();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].kind, 2);
  EXPECT_EQ(q[0].streamType1, 3);
  EXPECT_EQ(q[0].streamType2, 2);
  CdcaServiceView v{};
  CdcaService_view(&v);
  EXPECT_EQ(v.avRunning, 1);
}

TEST_F(CdcaPrompts, ThreadsTheQueueHoldsSevenAndTwoSendersNeverShareASlot) {
  for (int i = 0; i < 7; ++i) {
    CdcaServiceControl c{1, static_cast<uint16_t>(i), 0, 0, 0, 0};
    EXPECT_EQ(CAManager_cdca_sendServiceControlMessage(&c), 0) << i;
  }
  CdcaServiceControl c{1, 99, 0, 0, 0, 0};
  EXPECT_EQ(CAManager_cdca_sendServiceControlMessage(&c), -1) << "the eighth is refused";
  EXPECT_EQ(CAManager_cdca_sendServiceControlMessage(nullptr), -1);
  auto q = drain();
  ASSERT_EQ(q.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(q[i].audioPid, i);
  EXPECT_EQ(CAManager_cdca_recvServiceControlMessage(&c), -1);

  // Two kernel threads send while the SI thread receives: every message arrives once.
  std::vector<int> seen(2000, 0);
  std::atomic<int> sent{0};
  auto producer = [&](int base) {
    for (int i = 0; i < 1000;) {
      CdcaServiceControl p{1, static_cast<uint16_t>(base + i), 0, 0, 0, 0};
      if (CAManager_cdca_sendServiceControlMessage(&p) == 0) {
        ++i;
        ++sent;
      } else {
        std::this_thread::yield();
      }
    }
  };
  std::thread a(producer, 0), b(producer, 1000);
  int received = 0;
  while (received < 2000) {
    CdcaServiceControl r{};
    if (CAManager_cdca_recvServiceControlMessage(&r) == 0) {
      ++seen[r.audioPid];
      ++received;
    } else {
      std::this_thread::yield();
    }
  }
  a.join();
  b.join();
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(seen[i], 1) << i;
}

TEST_F(CdcaPrompts, OsdTextsProgressAndIcons) {
  CDSTBCA_ShowOSDMessage(1, std::string(179, 'x').c_str());
  EXPECT_EQ(textField(nextEvent(5355), 3, 0, 2), std::string(179, 'x'));
  char unterminated[200];
  std::memset(unterminated, 'y', sizeof unterminated);
  CDSTBCA_ShowOSDMessage(1, unterminated);  // read no further than 180 bytes, refused
  CDSTBCA_ShowOSDMessage(1, std::string(180, 'x').c_str());
  CDSTBCA_ShowOSDMessage(1, nullptr);
  CDSTBCA_ShowOSDMessage(3, "style 3");
  tick();
  EXPECT_TRUE(takePosts().empty());

  m->upgradeStatus = 0;
  CDSTBCA_ShowProgressStrip(101, 2);
  EXPECT_EQ(m->upgradeStatus, 1);
  CDSTBCA_ShowFingerMessage(0x300, 0);
  CDSTBCA_ShowMailIcon(5);
  CDSTBCA_ActionRequest(1, 4);
  tick();
  takePosts();
  CDSTBCA_RequestFeeding(0x100);
  EXPECT_EQ(intField(nextEvent(5350), 1, 0, MESSAGE_FIELD_TYPE), 137);
}

std::vector<std::pair<int, std::string>> g_parked;
uintptr_t parkString(uintptr_t message, uintptr_t text) {
  g_parked.emplace_back(static_cast<int>(message), reinterpret_cast<const char *>(text));
  return 5;
}

TEST_F(CdcaPrompts, TestKeysActOnlyInTestModeAndTheProcedureCodesAlways) {
  static void *dvbcore[64] = {};
  dvbcore[45] = reinterpret_cast<void *>(parkString);
  SdkModule record{};
  record.table = dvbcore;
  ASSERT_EQ(sdk_registerModule("dvbcore", &record), 1);
  struct Unregister {
    ~Unregister() { sdk_unregisterModule("dvbcore"); }
  } unregister;
  ca::lookupPeers();
  g_parked.clear();
  CA_prompt_show(110, nullptr, 0);
  tick();
  takePosts();
  SCOPED_TRACE("typing \"ae\" (key codes 65, 69) with test mode off");
  CAManager_onKeyDown(0x1802, 'A', 0);
  CAManager_onKeyDown(0x1802, 'E', 0);
  CAManager_ontimer(0, 0, 0);  // the keys handed on as events 2 and 3
  tick();
  for (const auto &p : takePosts()) {
    EXPECT_NE(p.first, 21037);
    EXPECT_NE(p.first, 5351);
  }
  SCOPED_TRACE("procedure codes 770 and 774");
  CAManager_cdca_procEvent(3, 65, 0);
  CAManager_cdca_procEvent(2, 770, 0);
  EXPECT_TRUE(takePosts().empty()) << "key events are not codes";
  CAManager_cdca_procEvent(1, 770, 0);
  EXPECT_EQ(takePosts(), (std::vector<std::pair<int, int>>{{21038, 0}}));
  CAManager_cdca_procEvent(1, 65, 0);
  EXPECT_EQ(takePosts(), (std::vector<std::pair<int, int>>{{21037, 5}}));
  CAManager_cdca_procEvent(1, 774, 0);
  tick();
  auto posts = takePosts();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back().first, 5351);

  SCOPED_TRACE("test mode on");
  CAS_Simulation_switch();
  takePosts();
  CA_prompt_show(110, nullptr, 0);
  tick();
  takePosts();
  g_parked.clear();
  CAManager_onKeyDown(0x1802, 'A', 0);  // through "ca" slot 12
  CAManager_cdca_keyEvent(0, 'B', 0);
  CAManager_cdca_keyEvent(0, 'E', 0);
  posts = takePosts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0], (std::pair<int, int>{21037, 5})) << "the id of the parked text";
  ASSERT_EQ(g_parked.size(), 1u);
  EXPECT_EQ(g_parked[0].first, 21037);
  EXPECT_EQ(g_parked[0].second, std::string("{priority:1,type:0,count:1,time:0,content:\"") + CdcaPrompts_testOsdText() + "\"}");
  EXPECT_EQ(posts[1], (std::pair<int, int>{21038, 0}));
  tick();
  posts = takePosts();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back().first, 5351);
  CAS_Simulation_switch();
  takePosts();
}

TEST_F(CdcaPrompts, TheEventProcedureSetsTheOperatorQueryFlagAfterTenSeconds) {
  m->operatorQueryReady.store(0);
  m->operatorQueryTime.store(sdk_time_getMs());
  CAManager_cdca_procEvent(0, 0, 0);
  EXPECT_EQ(m->operatorQueryReady.load(), 0);
  sdk_testClock_advance(10001);
  CAManager_ontimer(0, 0, 0);  // the manager's tick runs the procedure
  EXPECT_EQ(m->operatorQueryReady.load(), 1);
}

TEST_F(CdcaPrompts, ALockRequestWaitsForTheDvbCoreAndAnUnlockEndsTheSwitch) {
  CALockServiceInfo r{};
  r.frequency = 474000;
  r.m_wPcrPid = 0x100;
  r.m_ComponentNum = 2;
  r.components[0] = {0x101, 0x1FFF, 2, {}};
  r.components[1] = {0x102, 0x1FFF, 4, {}};
  CDSTBCA_LockService(&r);
  EXPECT_EQ(CdcaLock_flags(), 1);
  CALockServiceInfo copy{};
  CdcaLock_record(&copy);
  EXPECT_EQ(std::memcmp(&copy, &r, sizeof r), 0);
  EXPECT_EQ(CAManager_cdca_startSwitchChannel(), -1) << "no DVB core";
  CAManager_cdca_widgetProcEvent(0, 0, 0);
  EXPECT_EQ(CdcaLock_flags(), 1) << "bit 0 kept for the next tick";
  EXPECT_EQ(CdcaLock_switching(), 0);
  CDSTBCA_UNLockService();
  EXPECT_EQ(CdcaLock_flags(), 3);
  CAManager_cdca_stopSwitchChannel();
  EXPECT_EQ(CdcaLock_flags(), 1);
  CdcaLock_reset();
}

}  // namespace
