// The CAS simulation through its real thread "CAST" and the key path into the module: keys
// offered to "ca" slot 12 arrive at the next tick as type-2 and type-3 events, the switch key
// turns the test mode on, and letter keys then show and hide the CA widgets.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "ca_keys.h"
#include "ca_simulation.h"
#include "ca_widget_env.h"

namespace {

using namespace ca_widget_test;

// The simulation's thread answers a key at its own pace, so each step sends one key and collects
// its event with nextPost before sending the next.
class CaSimulation : public CaWidgets {
 protected:
  // Ticks until the next CA event arrives (up to a generous deadline); (0, 0) when none does.
  static std::pair<int, int> nextPost() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      tick();
      auto posts = takePosts();
      if (!posts.empty()) {
        // Only the first post is returned and takePosts has already emptied the list, so two
        // events at one tick would lose the second; the count makes that a failure.
        EXPECT_EQ(posts.size(), 1u);
        return posts[0];
      }
      std::this_thread::yield();
    }
    // No real event code is 0, so the caller's comparison fails when the deadline passes.
    return {0, 0};
  }
  // Enters as a type-3 event straight at the widgets, past slot 12 and the queue that waits for a
  // tick.
  static void key(int code) { CAManager_widget_procEvent(3, static_cast<uintptr_t>(code), 0); }
  static int32_t typeOf(int id) { return intField(MessageManager_findMessageById(id), 1, 0, MESSAGE_FIELD_TYPE); }
  void TearDown() override {
    // The switch is a toggle, hence the check: calling it with the mode off would leave the mode
    // on for the next test.
    if (CAS_Simulation_testMode()) CAS_Simulation_switch();
    CaWidgets::TearDown();
  }
};

TEST_F(CaSimulation, LetterKeysDriveTheWidgetsWhileTheTestModeIsOn) {
  SCOPED_TRACE("a key with the test mode off does nothing: the first event is the later key's");
  key('A');
  key(CA_SIMULATION_SWITCH);
  ASSERT_EQ(CAS_Simulation_testMode(), 1);
  key('D');
  // Had the first 'A' been kept, 5370 would arrive here instead.
  EXPECT_EQ(nextPost().first, 5360);

  SCOPED_TRACE("six A: five mail icons, then the mail-box-full icon");
  for (int i = 0; i < 6; ++i) {
    key('A');
    EXPECT_EQ(nextPost().first, i < 5 ? 5370 : 5371) << i;
  }
  EXPECT_TRUE(logged("[MODCA][CAS_Simu]cas_mail_index :5\n"));

  SCOPED_TRACE("twelve Q: the progress strip at 0 to 100, then hidden");
  for (int i = 0; i < 12; ++i) {
    key('Q');
    const auto [code, id] = nextPost();
    if (i < 11) {
      EXPECT_EQ(code, 5380) << i;
      // The strip moves ten per key: the fourth Q (i = 3) reads 30 and the eleventh (i = 10) reads
      // 100.
      EXPECT_EQ(intField(MessageManager_findMessageById(id), 7, 0, 31), i * 10);
    } else {
      EXPECT_EQ(code, 5381);
    }
  }

  SCOPED_TRACE("H twice: prompts 102 and 103; off and on again starts at 102");
  key('H');
  auto post = nextPost();
  EXPECT_EQ(post.first, 5350);
  EXPECT_EQ(typeOf(post.second), 102);
  EXPECT_EQ(textField(MessageManager_findMessageById(post.second), 3, 0, 2), CAManager_widget_promptText(102));
  key('H');
  EXPECT_EQ(typeOf(nextPost().second), 103);
  key(CA_SIMULATION_SWITCH);
  EXPECT_EQ(CAS_Simulation_testMode(), 0);
  for (int i = 0; i < 10; ++i) tick();  // the switch-off hides drain
  // Hide events left here would be returned by the next nextPost in place of the prompt for 'H'.
  takePosts();
  key(CA_SIMULATION_SWITCH);
  key('H');
  EXPECT_EQ(typeOf(nextPost().second), 102);

  SCOPED_TRACE("the IPPV and IPPT offers fill the current-IPPV record and show prompt 201");
  for (int message : {'W', 'Y'}) {
    key(message);
    post = nextPost();
    EXPECT_EQ(post.first, 5350);
    EXPECT_EQ(typeOf(post.second), 201);
    // Scoped to one pass of the loop, so the reference p into the manager is used only while m
    // lives.
    ca::ManagerUse m;
    ASSERT_TRUE(m);
    const CAIppvProgram &p = m->currentIppv;
    const bool ippv = message == 'W';
    EXPECT_EQ(p.type, ippv ? 1 : 2);
    EXPECT_EQ(p.operatorId, 321);
    EXPECT_EQ(p.productId, 456789u);
    EXPECT_EQ(p.ecmPid, 123);
    EXPECT_EQ(p.walletId, 123);
    EXPECT_EQ(p.priceCount, 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(p.prices[i].id, i);
      EXPECT_STREQ(p.prices[i].value, i == 0 ? "12" : "13");
      EXPECT_STREQ(p.prices[i].type, i == 0 ? "0" : "1");
    }
    // 'Y' runs second on the same record, so its empty date also shows that the date written by
    // 'W' was cleared.
    EXPECT_STREQ(p.expiredDate, ippv ? "2010/1/7" : "");
    EXPECT_STREQ(p.duration, ippv ? "" : "20");
    EXPECT_STREQ(p.IPPType, ippv ? "IPPV" : "IPPT");
  }

  SCOPED_TRACE("J posts the test notice; an unmapped key is ignored");
  // No event is awaited for 'K': if it made one, that would come before or together with the
  // notice and fail the check below.
  key('K');
  key('J');
  EXPECT_EQ(nextPost(), std::make_pair(8381, 0));
}

TEST_F(CaSimulation, StoppingWithAnEmptyQueueEndsTheThreadWithoutWidgetActions) {
  key(CA_SIMULATION_SWITCH);
  for (int i = 0; i < 3; ++i) tick();
  takePosts();
  // The log checks that follow must see only lines written by the stop.
  clearLog();
  ASSERT_EQ(CAModule_exit(), 1);
  EXPECT_TRUE(logged("[MODCA][CAS_Simulation_Exit].\n"));
  EXPECT_FALSE(logged("[MODCA][CAS_Simulation_Func]No match msg!!!"));
  EXPECT_TRUE(takePosts().empty());
  EXPECT_EQ(CAS_Simulation_Test(3, 'A', 0), 0) << "a key after the stop finds no simulation";
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
}

// One record for both recorders: `type` holds the event type in g_stepEvents but the key code in
// g_kernelKeys.
struct StepEvent {
  int type;
  uintptr_t p1, p2;
  bool operator==(const StepEvent &o) const { return type == o.type && p1 == o.p1 && p2 == o.p2; }
};
// The steps are plain function pointers that cannot capture, so the records are global and a test
// clears them before use.
std::vector<StepEvent> g_stepEvents;
std::vector<StepEvent> g_kernelKeys;
int recordEvent(CAManager *, int type, uintptr_t p1, uintptr_t p2) {
  // Type 0 is left out so that the lists hold key events without the timer's own.
  if (type != 0) g_stepEvents.push_back({type, p1, p2});
  return 0;
}
int recordKernelKey(int code, uintptr_t k, uintptr_t flags) {
  g_kernelKeys.push_back({code, k, flags});
  return 0;
}

TEST_F(CaSimulation, SlotTwelveKeysArriveAsTypeTwoAndThreeEventsAtTheNextTick) {
  g_stepEvents.clear();
  g_kernelKeys.clear();
  g_caManagerSteps.flashOnTimer = recordEvent;
  g_caManagerSteps.kernelOnKey = recordKernelKey;
  auto onKey = slot<int (*)(int, int, int)>(12);
  auto ontimer = slot<int (*)(int, uintptr_t, uintptr_t)>(CA_SLOT_ONTIMER);
  EXPECT_EQ(onKey(0x1802, 49, 0), 0);
  EXPECT_EQ(onKey(0x1802, 57, 4), 0);
  EXPECT_EQ(g_kernelKeys, (std::vector<StepEvent>{{0x1802, 49, 0}, {0x1802, 57, 4}})) << "the kernel's handler at once";
  EXPECT_TRUE(g_stepEvents.empty()) << "events wait for the tick";
  ontimer(0, 0, 0);
  EXPECT_EQ(g_stepEvents, (std::vector<StepEvent>{{2, 49, 0}, {3, 49, 0}, {2, 57, 4}, {3, 57, 4}}));
  g_stepEvents.clear();
  ontimer(0, 0, 0);
  EXPECT_TRUE(g_stepEvents.empty()) << "each key once";

  SCOPED_TRACE("a flood keeps sixteen keys and logs the rest once");
  for (int i = 0; i < 20; ++i) onKey(0x1802, 100 + i, 0);
  ontimer(0, 0, 0);
  ASSERT_EQ(g_stepEvents.size(), 32u);
  // Sixteen keys give 32 events, a pair each; index 30 opens the last pair, key 100 + 15 = 115.
  // The oldest are kept, and 116 to 119 are the four dropped.
  EXPECT_EQ(g_stepEvents[30], (StepEvent{2, 115, 0}));
  EXPECT_TRUE(logged("[MODCA][BASEOS][CAManager_keys_deliver] 4 keys dropped\n"));

  SCOPED_TRACE("without a switch key no key turns the test mode on");
  // 112 is 0x70, the code configured as the switch key further down; here it is an ordinary key.
  onKey(0x1802, 112, 0);
  ontimer(0, 0, 0);
  EXPECT_EQ(CAS_Simulation_testMode(), 0);

  SCOPED_TRACE("the switch key becomes (3, 769) alone and the letter keys reach the widgets");
  reloadConfigWithTheModuleDown("debug-ca-level=7\nca-simulation-switch-key=0x70\n");
  g_stepEvents.clear();
  onKey(0x1802, 0x70, 0);
  onKey(0x1802, 'H', 0);
  ontimer(0, 0, 0);
  EXPECT_EQ(g_stepEvents, (std::vector<StepEvent>{{3, 769, 0}, {2, 'H', 0}, {3, 'H', 0}}));
  EXPECT_EQ(CAS_Simulation_testMode(), 1);
  takePosts();
  auto post = nextPost();
  EXPECT_EQ(post.first, 5350);
  EXPECT_EQ(typeOf(post.second), 102);

  SCOPED_TRACE("without a manager the slot logs and queues nothing");
  ASSERT_EQ(CAModule_exit(), 1);
  EXPECT_EQ(onKey(0x1802, 'H', 0), 0);
  EXPECT_TRUE(logged("[MODCA][BASEOS][CAManager_onKeyDown] CAManager handle NULL!\n"));
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  g_stepEvents.clear();
  // A tick of the new manager delivers nothing, so the key offered while none existed was not held
  // over for it.
  ontimer(0, 0, 0);
  EXPECT_TRUE(g_stepEvents.empty());
}

// Three starts and stops of the module while another thread offers keys and the tick runs:
// the thread "CAST", its queue and the widgets' items are shared without a race.
TEST_F(CaSimulation, ThreadsStartKeysAndStop) {
  reloadConfigWithTheModuleDown("debug-ca-level=3\n");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    key(CA_SIMULATION_SWITCH);
    std::atomic<bool> stop{false};
    std::thread keys([&] {
      const int letters[] = {'A', 'Q', 'H', 'S', 'X', 'D', 'C', 'F', 'G', 'B', 'W', 'Z'};
      // The bound ends the thread's work even if the ticks run long; `stop` ends it early when
      // they finish first.
      for (int i = 0; !stop.load() && i < 400; ++i) {
        CAManager_onKeyDown(0x1802, letters[i % 12], 0);
        std::this_thread::yield();
      }
    });
    for (int i = 0; i < 200; ++i) {
      CAManager_ontimer(0, 0, 0);
      // Emptied at each tick so that posts do not pile up over the round; their number depends on
      // timing and is not checked.
      takePosts();
    }
    stop = true;
    // Joined before the module goes down, so no key is offered during the exit. Keep ASSERT lines
    // out of the stretch from the thread's start to here: an early return would destroy a joinable
    // std::thread and terminate the program.
    keys.join();
    key(CA_SIMULATION_SWITCH);
    ASSERT_EQ(CAModule_exit(), 1);
    ASSERT_EQ(CAModule_initialize(nullptr), 1);
  }
}

}  // namespace
