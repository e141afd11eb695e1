// The CA module's spine: its hooks, the "ca" table and its slots, the listener list, the event
// post, the timer dispatch and the module callback, over the real module registry.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ca_cajsi.h"
#include "ca_events.h"
#include "ca_test_env.h"
#include "dvb_nit.h"

namespace {

using ca_test::CaEnv;
using U = uintptr_t;

// A peer table whose slots record what they are called with.
struct Recorder {
  // Guards calls: the slot functions append under it, and the tests clear or copy the list under
  // it.
  std::mutex lock;
  std::vector<std::vector<U>> calls;  // {slot, arguments...}
};
Recorder g_rec;

// Records its call under 1, its index in g_controlTable. The 7 it returns differs from the 0 of a
// post that finds no control table, so a test can tell that this slot's own answer came back to
// the poster.
int controlPost(int type, U p1, U p2) {
  std::lock_guard<std::mutex> l(g_rec.lock);
  g_rec.calls.push_back({1, static_cast<U>(type), p1, p2});
  return 7;
}
// Keeps the first byte and the length rather than the pointer, so the recorded call stays valid
// after the section buffer is reused. It reads section[0] whatever the length, so it needs at
// least one readable byte.
int pmtUpdate(const uint8_t *section, int length) {
  std::lock_guard<std::mutex> l(g_rec.lock);
  g_rec.calls.push_back({41, section[0], static_cast<U>(length)});
  return 1;
}

void *g_controlTable[16] = {nullptr, reinterpret_cast<void *>(controlPost)};
// Slot 41 is filled by SetUp; the other slots stay null.
void *g_dvbcoreTable[64] = {};
// Has no callable slot: the tests only compare its address. It stands in for several peers at once
// and, in the first test, for a foreign "ca" table.
void *g_otherTable[8] = {};

// A failed ASSERT leaves only this helper, not the calling test, which then runs on without the
// table. The record ends with the call, while the tables passed in are static and outlive every
// registration.
void registerTable(const char *name, void *table) {
  SdkModule record{};
  record.table = table;
  ASSERT_EQ(sdk_registerModule(name, &record), 1) << name;
}

// Gives each test an empty call record and a registry without the peers of the test before it;
// both are process-wide and would otherwise carry over.
class CaModule : public CaEnv {
 protected:
  void SetUp() override {
    CaEnv::SetUp();
    std::lock_guard<std::mutex> l(g_rec.lock);
    g_rec.calls.clear();
    g_dvbcoreTable[41] = reinterpret_cast<void *>(pmtUpdate);
  }
  void TearDown() override {
    // These are the five peer names that the tests register. One left behind would be found by the
    // next test's lookup: TimerDispatchRules, for example, first needs a tick with no "dvbcore"
    // present.
    for (const char *name : {"avmgr", "netdev", "Dazuvuriv", "dvbcore", "control"}) sdk_unregisterModule(name);
    CaEnv::TearDown();
  }
  // Returns a copy taken under the lock, so a test can compare it without holding the lock and a
  // later call can't change it halfway.
  static std::vector<std::vector<U>> calls() {
    std::lock_guard<std::mutex> l(g_rec.lock);
    return g_rec.calls;
  }
  static void *peer(CaPeer p) { return ca::peerTable(p); }
};

TEST_F(CaModule, HooksRegisterCaFindThePeersAndTearDownInOrder) {
  void *table = nullptr;
  EXPECT_EQ(sdk_queryModule("ca", &table), 0);
  registerTable("control", g_controlTable);
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  ASSERT_EQ(sdk_queryModule("ca", &table), 1);
  EXPECT_EQ(table, &g_caManagerApi);
  EXPECT_NE(CAManager_getInstance(), nullptr);
  EXPECT_EQ(peer(kCaPeerControl), g_controlTable) << "the registration looks the peers up";
  EXPECT_EQ(peer(kCaPeerDvbcore), nullptr);

  // Peers that arrive later are found by the start hook; one later still at the next lookup.
  registerTable("dvbcore", g_dvbcoreTable);
  registerTable("avmgr", g_otherTable);
  ASSERT_EQ(CAModule_start(), 1);
  EXPECT_EQ(peer(kCaPeerDvbcore), g_dvbcoreTable);
  EXPECT_EQ(peer(kCaPeerAvmgr), g_otherTable);
  EXPECT_EQ(peer(kCaPeerNetdev), nullptr);
  registerTable("netdev", g_otherTable);
  registerTable("Dazuvuriv", g_otherTable);
  // The lookup can be run on its own, without a second start; it picks up the two tables
  // registered since the start hook ran.
  CAModule_lookupPeers();
  EXPECT_EQ(peer(kCaPeerNetdev), g_otherTable);
  EXPECT_EQ(peer(kCaPeerDazuvuriv), g_otherTable);

  ASSERT_EQ(CAModule_exit(), 1);
  EXPECT_EQ(sdk_queryModule("ca", &table), 0);
  EXPECT_EQ(CAManager_getInstance(), nullptr);
  // The peers are still in the registry at this point (TearDown removes them), so the null
  // pointers show that the exit clears what the module itself had kept.
  for (int p = 0; p < kCaPeerCount; ++p) EXPECT_EQ(peer(static_cast<CaPeer>(p)), nullptr) << p;
  EXPECT_TRUE(inOrder({"[MODCA][SRVCHANGE][ModuleCA_new]begin. time:", "[MODCA][SRVCHANGE][ModuleCA_new]end. time:",
                       "[MODCA][SRVCHANGE][tavrix_cam_start] begin, time:",
                       "[MODCA][SRVCHANGE][tavrix_cam_start] end, time:",
                       "[MODCA][SRVCHANGE][tavrix_cam_stop] begin, time:",
                       "[MODCA][SRVCHANGE][tavrix_cam_stop][CDCA] begin, time:",
                       "[MODCA][SRVCHANGE][tavrix_cam_stop][CDCA] end, time:",
                       "[MODCA][SRVCHANGE][tavrix_cam_stop] end, time:",
                       "[MODCA][SRVCHANGE][ModuleCA_delete]begin. time:",
                       "[MODCA][SRVCHANGE][ModuleCA_delete]end. time:"}))
      << log();
  // The first registration of a name wins: a second module's "ca" is refused.
  SdkModule other{};
  other.table = g_otherTable;
  // Succeeds because the exit above freed the name. The initialise that follows still returns 1,
  // so its result does not tell whether the module's own table is the one published; only the
  // query does.
  ASSERT_EQ(sdk_registerModule("ca", &other), 1);
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  ASSERT_EQ(sdk_queryModule("ca", &table), 1);
  EXPECT_EQ(table, g_otherTable);
  CAModule_exit();
}

int listenerA(void *, void *, U, U) { return 0; }
// A second function, so that the pairs used to fill the list cannot equal a pair made with
// listenerA.
int listenerB(void *, void *, U, U) { return 0; }

TEST_F(CaModule, ListenersSurviveRestartsAndRefuseTheSeventeenth) {
  // Before the module is initialised, as the page objects' CA module registers.
  const int before = CAModule_listenerCount();
  const CAListener a{1, listenerA};
  EXPECT_EQ(CAModule_registerListener(&a), 1);
  EXPECT_EQ(CAModule_registerListener(&a), 1) << "the same pair twice";
  // Two accepted calls make one entry. The count is taken relative to `before` because the list
  // outlives the module and may already hold entries.
  EXPECT_EQ(CAModule_listenerCount(), before + 1);
  const CAListener noCallback{2, nullptr};
  EXPECT_EQ(CAModule_registerListener(&noCallback), 0);
  EXPECT_EQ(CAModule_registerListener(nullptr), 0);
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  CAModule_exit();
  EXPECT_EQ(CAModule_listenerCount(), before + 1) << "kept across a restart";
  // Fills the remaining places with pairs that differ in their code, since a repeated pair would
  // be accepted without raising the count and the loop would not end. With a limit of 16 and an
  // empty list at the start, codes 100 to 114 take the 15 places left after {1, listenerA}.
  for (int code = 100; CAModule_listenerCount() < CA_MAX_LISTENERS; ++code) {
    const CAListener l{code, listenerB};
    ASSERT_EQ(CAModule_registerListener(&l), 1);
  }
  const CAListener seventeenth{99, listenerA};
  EXPECT_EQ(CAModule_registerListener(&seventeenth), 0);
  // The search for an equal pair has to come before the check for a full list, or registering
  // again would fail once the list is full.
  EXPECT_EQ(CAModule_registerListener(&a), 1) << "an existing pair is still accepted";
  CAListener first{};
  // Entries keep their order of registration, so index `before` is the first one this test added.
  ASSERT_EQ(CAModule_getListener(before, &first), 1);
  EXPECT_EQ(first.code, 1);
  EXPECT_EQ(first.callback, listenerA);
}

// Recorders of the dispatch's steps, to check their order.
std::vector<std::string> g_steps;
// Each recorder appends its name and first number, then yields 0 through the comma operator.
// g_steps has no lock, so the steps must run on the thread that calls ontimer.
int stepProc(int type, U, U) { return g_steps.push_back("kernel " + std::to_string(type)), 0; }
int stepFlash(CAManager *, int type, U, U) { return g_steps.push_back("flash " + std::to_string(type)), 0; }
int stepWidget(int type, U, U) { return g_steps.push_back("widget " + std::to_string(type)), 0; }
int stepMonitor(CAManager *, int kind) { return g_steps.push_back("monitor " + std::to_string(kind)), 0; }

TEST_F(CaModule, TimerDispatchRules) {
  // Registered before the initialise so that the lookup made there finds it; otherwise the event
  // posted during the start would reach nobody.
  registerTable("control", g_controlTable);
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  CAManager *m = CAManager_getInstance();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(calls(), (std::vector<std::vector<U>>{{1, 32774, 5301, 0}})) << "a slot without a card: handled at start";
  {
    std::lock_guard<std::mutex> l(g_rec.lock);
    // Drops the start's event, so that the later checks of calls() see only PMTs handed to
    // dvbcore.
    g_rec.calls.clear();
  }
  auto ontimer = slot<int (*)(int, U, U)>(CA_SLOT_ONTIMER);
  g_caManagerSteps.kernelProcEvent = stepProc;
  g_caManagerSteps.flashOnTimer = stepFlash;
  g_caManagerSteps.widgetProcEvent = stepWidget;
  g_caManagerSteps.monitorTryAdd = stepMonitor;

  SCOPED_TRACE("after start the forced and the current CA type are 16");
  EXPECT_EQ(m->publicBlock.forcedCaType, 16);
  EXPECT_EQ(m->currentCaType.load(), 16);
  EXPECT_EQ(m->caNameCount, 1);
  EXPECT_STREQ(m->caNames[0], "CD");

  struct Row {
    const char *what;
    int type;
    // Blocking matters only for a type other than 0: a blocked tick still runs its five steps and
    // returns 0, while a blocked 8001 returns 1 before the first step.
    bool blocked;
    int result;
    std::vector<std::string> steps;
  } rows[] = {
      {"a tick", 0, false, 0, {"kernel 0", "flash 0", "widget 0", "monitor 1", "monitor 3"}},
      {"a tick while blocked runs whole", 0, true, 0, {"kernel 0", "flash 0", "widget 0", "monitor 1", "monitor 3"}},
      {"an event", 8001, false, 0, {"kernel 8001", "flash 8001", "widget 8001", "monitor 1", "monitor 3"}},
      {"an event while blocked is refused", 8001, true, 1, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    g_steps.clear();
    m->timerBlocked.store(r.blocked);
    EXPECT_EQ(ontimer(r.type, 0, 0), r.result);
    EXPECT_EQ(g_steps, r.steps);
  }
  // The PMT part below sends event 8001 again and needs it to run, not to be refused.
  m->timerBlocked.store(0);

  SCOPED_TRACE("the kernel's procedure runs only while type 16 is in use");
  // Both types must be cleared, as 16 in either one is enough for the kernel step. With both at 0
  // the first step is "flash 0"; with only cardCaType back at 16 it is "kernel 0" again.
  m->currentCaType.store(0);
  m->cardCaType.store(0);
  g_steps.clear();
  ontimer(0, 0, 0);
  EXPECT_EQ(g_steps.front(), "flash 0");
  m->cardCaType.store(16);
  g_steps.clear();
  ontimer(0, 0, 0);
  EXPECT_EQ(g_steps.front(), "kernel 0");

  SCOPED_TRACE("a pending PMT goes to dvbcore slot 41 once; without dvbcore the flag still clears");
  // Leaves the state of a PMT waiting to be handed over, set under pmtLock as one change. Only the
  // first byte of the copy is written, because pmtUpdate records no other.
  auto pend = [m](uint8_t first, int length) {
    std::lock_guard<std::mutex> l(m->pmtLock);
    m->pmtCopy[0] = first;
    m->sectionLengths[CA_TRK_PMT] = length;
    m->tracks[CA_TRK_PMT].seen = 1;
    m->pmtPending = 1;
  };
  pend(0x02, 40);
  EXPECT_EQ(ontimer(0, 0, 0), 0);
  // The flag clears although nobody took the section, so a PMT that was pending before dvbcore is
  // found is dropped, not kept for later.
  EXPECT_EQ(m->pmtPending, 0) << "dvbcore not registered";
  EXPECT_TRUE(calls().empty());
  registerTable("dvbcore", g_dvbcoreTable);
  // Registering the table is not enough: the dispatch uses the pointer kept by the last lookup,
  // and the start hook makes a new one.
  CAModule_start();
  pend(0x02, 40);
  EXPECT_EQ(ontimer(8001, 0, 0), 0);
  EXPECT_EQ(m->pmtPending, 1) << "events do not hand the PMT over";
  EXPECT_EQ(ontimer(0, 0, 0), 0);
  // A second tick finds the flag already cleared. Of the event and two ticks since pend, only the
  // first tick calls slot 41, which leaves the single record {41, 0x02, 40}.
  ontimer(0, 0, 0);
  EXPECT_EQ(calls(), (std::vector<std::vector<U>>{{41, 0x02, 40}}));
  EXPECT_TRUE(logged("[MODCA][BASEOS][DvbPmtManager_updatePmtParam]len:40, data[0]:0x2\n"));
  pend(0x02, 0);
  ontimer(0, 0, 0);
  EXPECT_EQ(m->pmtPending, 1) << "no section length: nothing to hand over";
}

TEST_F(CaModule, EventPostsReachControlSlotOneOnceLookedUp) {
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  EXPECT_EQ(camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CARD_IN, 0), 0u) << "control not looked up";
  registerTable("control", g_controlTable);
  EXPECT_EQ(camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CARD_IN, 0), 0u) << "not before the next lookup";
  EXPECT_TRUE(calls().empty());
  // The start hook repeats the lookup, and from here posts reach slot 1 and return its 7.
  CAModule_start();
  EXPECT_EQ(camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CARD_IN, 0), 7u);
  EXPECT_EQ(camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_PROMPT_SHOW, 12), 7u);
  // The kind, logged as 256, arrives at control as 32774, while the message and the value pass
  // unchanged: the second post, with value 12, becomes {1, 32774, 5350, 12}. Posts made before the
  // lookup are not queued, so they don't appear here.
  EXPECT_EQ(calls(), (std::vector<std::vector<U>>{{1, 32774, 5300, 0}, {1, 32774, 5350, 12}}));
  EXPECT_TRUE(logged("[MODCA][camanager_tavrix_event_post] type:256, msg:5300, value:0\n"));
  CAModule_exit();
  // Control is still registered, but the exit dropped the module's pointer to it, so the post
  // returns 0 again.
  EXPECT_EQ(camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CARD_OUT, 0), 0u) << "peers cleared at exit";
}

TEST_F(CaModule, MonitorTimesThroughTheModuleCallback) {
  // The same value as for "none set" below, so a caller sees no difference between no manager and
  // no pending time.
  EXPECT_EQ(ModuleCA_getMinTimeMS(), 0xFFFFFFFFu) << "no manager";
  EXPECT_EQ(ModuleCA_adjustTime(5), -1);
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  CAManager *m = CAManager_getInstance();
  CAModuleRecord record{};
  ASSERT_EQ(ModuleCA_new(0, &record), 1) << "a second module object replaces the first";
  ASSERT_EQ(record.callback, ModuleCA_callback);
  // Request 1 with code 2 writes its answer through an address passed as an integer. The cell
  // starts at 0, which no row expects, so a callback that wrote nothing would fail.
  auto least = [&] {
    uint32_t cell = 0;
    record.callback(record.instance, 1, 2, reinterpret_cast<U>(&cell));
    return cell;
  };
  struct Row {
    const char *what;
    // A time of 0 means not set and is skipped; otherwise it would win every minimum. In {900, 0,
    // 300, 0, 0, 5000, 0} the answer is therefore 300.
    std::vector<int64_t> times;  // CAT, PAT, NIT, BAT, SDT, EIT, PMT
    uint32_t least;
  } rows[] = {
      {"none set", {0, 0, 0, 0, 0, 0, 0}, 0xFFFFFFFFu},
      {"one set", {0, 0, 0, 0, 0, 0, 700}, 700},
      {"the smallest set", {900, 0, 300, 0, 0, 5000, 0}, 300},
      {"capped at 32 bits", {0x1FFFFFFFFll, 0, 0, 0, 0, 0, 0}, 0xFFFFFFFFu},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    for (int i = 0; i < CA_MON_TABLES; ++i) m->attemptTimes[i].store(r.times[i]);
    EXPECT_EQ(least(), r.least);
    EXPECT_EQ(ModuleCA_getMinTimeMS(), r.least);
  }
  // Even indexes get a time and odd ones stay unset. Taking off 250 turns 1002 at index 2 into
  // 752, while index 1 must remain 0: going below zero would make an unset entry look set.
  for (int i = 0; i < CA_MON_TABLES; ++i) m->attemptTimes[i].store(i % 2 ? 0 : 1000 + i);
  EXPECT_EQ(record.callback(record.instance, 1, 3, 250), 0);
  for (int i = 0; i < CA_MON_TABLES; ++i) EXPECT_EQ(m->attemptTimes[i].load(), i % 2 ? 0 : 750 + i) << i;
  EXPECT_EQ(record.callback(record.instance, 2, 3, 250), 0) << "other requests are ignored";
  EXPECT_EQ(m->attemptTimes[0].load(), 750);
}

TEST_F(CaModule, EverySlotOfTheModuleWithAndWithoutAManager) {
  int mode = 4;
  int service = 1;
  // One row is used twice, first without a manager and then with one. `line` is checked only in
  // the second pass, and a null `line` means no log text is checked.
  struct Row {
    int slot;
    std::function<int()> call;
    int result;
    const char *line;
    int noManager;
  } rows[] = {
      {5, [] { return slot<int (*)()>(5)(); }, 0, "[MODCA][CAMONITOR][CAManager_updatepmtdata]called, time:", -1},
      {9, [] { return slot<int (*)(int, int, int)>(9)(1, 0, 1); }, 1, nullptr, 0},
      {10, [] { return slot<int (*)(int)>(10)(0x12); }, 0, "[MODCA][CAManager_checkAuthorizeDate] ret:0, status:0x12\n", -1},
      {11, [] { return slot<int (*)(int)>(11)(30); }, 0, "[CAManager_checkAuthorizeDate] days:30, ret:0\n", -1},
      {21, [&] { return slot<int (*)(void *)>(21)(&service); }, 0, "[0:ok, other:ko]\n", -1},
      {21, [] { return slot<int (*)(void *)>(21)(nullptr); }, -1, "[MODCA][SRVCHANGE][CAManager_notifyDescrambler] serviceInfo error!\n", -1},
      {22, [] { return slot<int (*)(int)>(22)(3); }, 0, "[MODCA][BASEOS][CAManager_resetPassword] group_id:3, nRet:0.\n", -1},
      {23, [] { return slot<int (*)(int)>(23)(3); }, 0, "[MODCA][BASEOS][CAManager_switchChannelCombo] group_id:3, nRet:0.\n", -1},
      {24, [] { return slot<int (*)(int)>(24)(3); }, 0, "[MODCA][BASEOS][CAManager_setDefaultChannelCombo] group_id:3, nRet:0.\n", -1},
      {25, [] { return slot<int (*)()>(25)(); }, 0, "[MODCA][BASEOS][CAManager_getCategory] nRet:0\n", -1},
      {26, [] { return slot<int (*)(int)>(26)(60); }, -1, "[MODCA][BASEOS][CAManager_notifyCAEnterStandby]called, wait_time:60, ret:-1\n", -1},
      {27, [] { return slot<int (*)()>(27)(); }, -1, "[MODCA][BASEOS][CAManager_notifyCAExitStandby]called, ret:-1\n", -1},
      {28, [&] { return slot<int (*)(int *)>(28)(&mode); }, 0, "[MODCA][BASEOS][CAManager_getUpgradeInfo]ret:0, mode:4\n", -1},
      {28, [] { return slot<int (*)(int *)>(28)(nullptr); }, -1, "[MODCA][BASEOS][CAManager_getUpgradeInfo] mode error!\n", -1},
      {29, [] { return slot<int (*)(int)>(29)(6); }, 0, "[MODCA][BASEOS][CAManager_setUpgradeDelayTime]ret:0, delay_time:6 hour(s)\n", -1},
      {30, [] { return slot<int (*)()>(30)(); }, 0, "[MODCA][BASEOS][CAManager_startUpgrade]called, ret:0\n", -1},
      {31, [] { return slot<int (*)()>(31)(); }, 0, "[CAManager_obtainEntitleList]called, ret:0\n", -1},
      {33, [] { return slot<int (*)(int, int)>(33)(0x4A02, 0x10); }, 0, "[MODCA][BASEOS][CAManager_isProductInCurrentCA]ca_system_id:0x4a02, ca_product_id:0x10, ret:0\n", -1},
      {34, [] { return slot<int (*)(int, void *, void *, int)>(34)(2, nullptr, nullptr, 5); }, 0, "[MODCA][BASEOS][CAManager_setPasswordList] group_id:2, nums:5, nRet:0.\n", -1},
      {35, [] { return slot<int (*)()>(35)(); }, -1, "[MODCA][BASEOS][CAManager_diskOperators]called, ret:-1\n", -1},
      {36, [] { return slot<int (*)()>(36)(); }, 0, nullptr, 0},
      {0, [] { return slot<int (*)(int, U, U)>(0)(0, 0, 0); }, 0, nullptr, -1},
  };
  // Has to run before the initialise, while no manager exists. The log is cleared for each row, so
  // that an earlier row's message can't satisfy a later check. Slot 36 is not asked for the
  // message; it and slot 9 return 0 here, the others -1.
  for (const Row &r : rows) {
    SCOPED_TRACE("no manager, slot " + std::to_string(r.slot));
    clearLog();
    EXPECT_EQ(r.call(), r.noManager);
    if (r.slot != 36) {
      EXPECT_TRUE(logged("CAManager handle NULL!\n")) << log();
    }
  }
  // The log still holds the output of the last row, slot 0, because it was cleared just before
  // that call.
  EXPECT_TRUE(logged("[MODCA][BASEOS][CAManager_ontimer] CAManager handle NULL!\n"));
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  for (const Row &r : rows) {
    SCOPED_TRACE("slot " + std::to_string(r.slot));
    clearLog();
    EXPECT_EQ(r.call(), r.result);
    if (r.line) {
      EXPECT_TRUE(logged(r.line)) << log();
    }
    EXPECT_FALSE(logged("CAManager handle NULL!"));
  }
  CAManager *m = CAManager_getInstance();
  // Left by the slot 9 row, called with (1, 0, 1): the arguments are stored in the order audio,
  // video, PCR.
  EXPECT_EQ(m->invalidAudio.load(), 1);
  EXPECT_EQ(m->invalidVideo.load(), 0);
  EXPECT_EQ(m->invalidPcr.load(), 1);

  SCOPED_TRACE("the card getter and the card's text commands");
  // These slots are compared by address, not called, which pins each function to its index in the
  // table.
  EXPECT_EQ(g_caManagerApi.slots[2], reinterpret_cast<void *>(&uvo_get_CA_SmartCard_property));
  EXPECT_EQ(g_caManagerApi.slots[15], reinterpret_cast<void *>(&CAManager_cajsi_setCardPairedStr));
  EXPECT_EQ(g_caManagerApi.slots[16], reinterpret_cast<void *>(&CAManager_cajsi_verifyCardPinStr));
  EXPECT_EQ(g_caManagerApi.slots[17], reinterpret_cast<void *>(&CAManager_cajsi_changeCardPinStr));
  EXPECT_EQ(g_caManagerApi.slots[18], reinterpret_cast<void *>(&CAManager_cajsi_setCardWorkTimeStr));
  EXPECT_EQ(g_caManagerApi.slots[19], reinterpret_cast<void *>(&CAManager_cajsi_setCardWorkTimeStr2));
  for (int i = 0; i < CA_API_SLOTS; ++i) EXPECT_NE(g_caManagerApi.slots[i], nullptr) << "slot " << i;
  EXPECT_EQ(slot<int (*)(void *)>(7)(nullptr), -2) << "a start without a request";
  EXPECT_EQ(slot<int (*)(void *)>(3)(&mode), -1) << "no kernel adapter gives a bouquet id";
  EXPECT_EQ(slot<int (*)(int, int, int)>(12)(0x1802, 65, 0), 0);

  SCOPED_TRACE("manager flags and properties");
  EXPECT_EQ(CAManager_setAVLastFrameFlag(1), 0);
  EXPECT_EQ(CAManager_getAVLastFrameFlag(), 1);
  EXPECT_EQ(brellian_ca_get_property(nullptr, 1, nullptr), -1);
  EXPECT_EQ(brellian_ca_set_property(nullptr, 1, nullptr), -1);
  EXPECT_TRUE(logged("[brellian_ca_get_property] in\n"));
  EXPECT_TRUE(logged("brellian_ca_set_property start\n"));
  // The first argument is the source of the change. While forcedCaType is 16, source 1 gets 0 as
  // its result but changes nothing, so the return value does not show whether the type was taken.
  EXPECT_EQ(CAManager_setCurrentName(1, 12), 0);
  EXPECT_EQ(m->currentCaType.load(), 16) << "a forced type is stored: only source 2 changes it";
  EXPECT_EQ(CAManager_setCurrentName(2, 12), 0);
  EXPECT_EQ(m->currentCaType.load(), 12);
  EXPECT_TRUE(logged("[MODCA][BASEOS][CAManager_setCurrentName] from:2, name:12, curr_ca_name:12, user_set:16\n"));
  // With no forced type, source 1 takes effect too, and 14 becomes the current type.
  m->publicBlock.forcedCaType = 0;
  EXPECT_EQ(CAManager_setCurrentName(1, 14), 0);
  EXPECT_EQ(m->currentCaType.load(), 14);
  CAModule_exit();
  EXPECT_EQ(CAManager_getAVLastFrameFlag(), -1);
  EXPECT_EQ(CAManager_setCurrentName(2, 16), -1);
}

const char *g_areaCodes = "";
// strncpy fills the rest of the buffer with zeros but writes no terminator when the text has
// `size` characters or more. The longest text used here is 127 digits, so it needs a buffer of at
// least 128.
int areaCodes(char *out, int size) {
  std::strncpy(out, g_areaCodes, static_cast<size_t>(size));
  return 0;
}

TEST_F(CaModule, GetInfoKeys) {
  auto getInfo = slot<int (*)(int, void *)>(CA_SLOT_GET_INFO);
  int32_t cell = 5;
  // Keys 1 and 2 answer 0 even before the module is initialised. The cell starts at 5 to show that
  // key 1 really writes its 0.
  EXPECT_EQ(getInfo(1, &cell), 0);
  EXPECT_EQ(cell, 0);
  EXPECT_EQ(getInfo(2, &cell), 0);
  EXPECT_EQ(getInfo(2, nullptr), -1);
  EXPECT_TRUE(logged("[MODCA][SRVCHANGE][ModuleCA_getInfo]MODULE_CA_INFO_SYSTEMID systemId error!\n"));
  EXPECT_EQ(getInfo(3, &cell), -1);
  EXPECT_EQ(getInfo(0, &cell), -1);
  EXPECT_EQ(getInfo(5, &cell), -1);

  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  g_caManagerSteps.cardAreaCodes = areaCodes;
  const std::string digits127(127, '9');
  struct Row {
    const char *text;
    // The number read from the start of the text: "12ab" stops at 12, "abc" and the empty text
    // give 0, a leading zero is dropped, and 127 nines are held at INT32_MAX rather than wrapping.
    int32_t value;
  } rows[] = {{"", 0}, {"0755", 755}, {"12ab", 12}, {"abc", 0}, {"-7", -7}, {digits127.c_str(), INT32_MAX}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    g_areaCodes = r.text;
    clearLog();
    // Guard words on both sides of the cell: exactly four bytes are written.
    struct {
      uint32_t before = 0xA5A5A5A5;
      // No row expects -9, so a cell that was never written fails even where the expected value is
      // 0.
      int32_t cell = -9;
      uint32_t after = 0x5A5A5A5A;
    } guarded;
    // Key 4 returns -1 although it fills the cell; a caller has to take the value from the cell
    // and not judge by the result.
    EXPECT_EQ(getInfo(4, &guarded.cell), -1);
    EXPECT_EQ(guarded.cell, r.value);
    EXPECT_EQ(guarded.before, 0xA5A5A5A5u);
    EXPECT_EQ(guarded.after, 0x5A5A5A5Au);
    EXPECT_TRUE(logged(std::string("[MODULE_CA_INFO_CARDID] AreaCodes:") + r.text + "\n"));
  }
  SCOPED_TRACE("the card number is never logged");
  std::strcpy(CAManager_getInstance()->cardNumber, "8000123456789012");
  clearLog();
  getInfo(3, &cell);
  EXPECT_FALSE(logged("8000123456789012"));
  EXPECT_TRUE(logged("[MODULE_CA_INFO_CARDID] cardId asked\n"));
}

// The DVB core's NIT local property 29 asks "ca" for the region id into its one 32-bit cell.
TEST_F(CaModule, NitRegionIdFromTheRealCaTable) {
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  g_caManagerSteps.cardAreaCodes = areaCodes;
  const std::string long127(127, '1');
  for (const char *text : {"4401", "", long127.c_str()}) {
    SCOPED_TRACE(text);
    g_areaCodes = text;
    struct {
      uint64_t before = 0x1122334455667788ull;
      DvbNitManager nit{};
      uint64_t after = 0x8877665544332211ull;
    } guarded;
    // A byte image of the whole manager, taken after caRegionId is set to -1. Comparing bytes also
    // catches a write into members that this test does not name.
    std::vector<uint8_t> image(sizeof guarded.nit);
    guarded.nit.caRegionId = -1;
    std::memcpy(image.data(), &guarded.nit, image.size());
    int32_t unused = 0;
    ASSERT_EQ(DvbNitManager_getLocalProp(&guarded.nit, 29, &unused), 0);
    // Comparing pointers works for the long text because the loop variable is the very pointer
    // that long127.c_str() put in the list. The 127 ones exceed 32 bits and give INT32_MAX.
    const int32_t expected = text[0] == 0 ? 0 : text == long127.c_str() ? INT32_MAX : 4401;
    EXPECT_EQ(guarded.nit.caRegionId, expected);
    // Nothing but the cell changed.
    const size_t at = offsetof(DvbNitManager, caRegionId);
    // Puts the new region id into the earlier image, so the comparison that follows fails on a
    // change to any other byte. The guard words then cover writes just outside the manager.
    std::memcpy(image.data() + at, &guarded.nit.caRegionId, sizeof(int32_t));
    EXPECT_EQ(std::memcmp(image.data(), &guarded.nit, image.size()), 0);
    EXPECT_EQ(guarded.before, 0x1122334455667788ull);
    EXPECT_EQ(guarded.after, 0x8877665544332211ull);
  }
}

}  // namespace
