// The smart-card task over the simulator's real card slot and a card file in a temporary
// file-system root: start-up, insertion and removal, the bad card and its prompts, the kernel's
// refusal, the reverted change, the stop during a card-in, the DVB module's message; the ATR
// parser; the check list as stored in the public block.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ca_flash.h"
#include "ca_nvram_env.h"
#include "ca_monitor.h"
#include "ca_smartcard.h"
#include "ca_widget_env.h"
#include "dvbcore_mem.h"
#include "module_dvb.h"
#include "wbx_smartcard.h"
#include "wbx_system.h"

namespace {

namespace fs = std::filesystem;
using ca_widget_test::intField;
using ca_widget_test::takePosts;
using Posts = std::vector<std::pair<int, int>>;

// The kernel's card hand-over: records each offer and accepts while `accept` is set; with
// `hold` set it waits inside the offer until the test lets it go.
struct Kernel {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::vector<int>> offers;  // {index, CA type, status}
  bool accept = true;
  bool hold = false;
  bool inside = false;
  std::vector<int> flushes;
};
Kernel g_kernel;

int transferTry(int, int index, int caType, const uint8_t *, int status) {
  std::unique_lock<std::mutex> l(g_kernel.lock);
  g_kernel.offers.push_back({index, caType, status});
  g_kernel.inside = true;
  g_kernel.changed.notify_all();
  g_kernel.changed.wait(l, [] { return !g_kernel.hold; });
  g_kernel.inside = false;
  return g_kernel.accept ? 0 : -1;
}

int descramblerFlush(int kind) {
  std::lock_guard<std::mutex> l(g_kernel.lock);
  g_kernel.flushes.push_back(kind);
  return 0;
}

std::atomic<int> g_kernelEvents{0};
int kernelEvent(int, uintptr_t, uintptr_t) { return ++g_kernelEvents; }

const std::string &cardRoot() { return ca_test::fileRoot(); }

class CaSmartcard : public ca_test::CaEnv {
 protected:
  void SetUp() override {
    CaEnv::SetUp();
    ASSERT_EQ(fs::path(WbxSystem_fsRoot()), fs::path(cardRoot() + "/")) << "another file root was fixed first";
    fs::remove_all(fs::path(cardRoot()) / "CA");
    WbxSmartcard_install();
    WbxSmartcard_setWatcher(0);  // the test reads the file for the watcher (WbxSmartcard_poll)
    MessageManager_initialize();
    SdkModule record{};
    record.table = ca_widget_test::g_controlTable;
    ASSERT_EQ(sdk_registerModule("control", &record), 1);
    {
      std::lock_guard<std::mutex> l(g_kernel.lock);
      g_kernel.offers.clear();
      g_kernel.flushes.clear();
      g_kernel.accept = true;
      g_kernel.hold = false;
    }
    g_caManagerSteps.cdcaScTransferTry = transferTry;
    g_caManagerSteps.descramblerFlush = descramblerFlush;
    takePosts();
  }
  void TearDown() override {
    CaEnv::TearDown();
    sdk_unregisterModule("control");
    MessageManager_finalize();
    takePosts();
    TAVRIX_PORTING_SET(smartcard_open, nullptr);
    TAVRIX_PORTING_SET(smartcard_close, nullptr);
    TAVRIX_PORTING_SET(smartcard_reset, nullptr);
    TAVRIX_PORTING_SET(smartcard_transfer, nullptr);
    TAVRIX_PORTING_SET(smartcard_set_notify, nullptr);
    WbxSmartcard_setWatcher(1);
    fs::remove_all(fs::path(cardRoot()) / "CA");
  }
  static void cardFile(const std::string &text) {
    fs::create_directories(fs::path(cardRoot()) / "CA");
    std::ofstream(fs::path(cardRoot()) / "CA" / "smartcard.json") << text;
  }
  CAManager *start() {
    EXPECT_EQ(CAModule_initialize(nullptr), 1);
    return CAManager_getInstance();
  }
  // The task has acted on the card status `status` (a bound of 5 s in case it never does).
  static bool handled(CAManager *m, int status) {
    for (int waited = 0; waited < 5000; waited += 2) {
      if (m->cardStatus.load() == status && m->handledCardStatus.load() == status) return true;
      sdk_os_sleep(2);
    }
    return false;
  }
  // The menu's change of the card file, seen by the watcher, then handled by the task.
  static void insert(CAManager *m, bool in) {
    ASSERT_EQ(WbxSmartcard_setInserted(in), 0);
    WbxSmartcard_poll();
    ASSERT_TRUE(handled(m, in ? 0 : 1));
  }
  // A service start whose video stream has an ECM PID (0x1FF), or none (a clear service).
  static void startService(uint16_t videoEcm) {
    CAServicePlay r{};
    r.transportType = 1;
    r.serviceId = 0x0101;
    r.videoPid = 0x0201;
    r.audioPid = 0x0202;
    r.pmtPid = 0x0200;
    r.videoEcmPids[0] = videoEcm;
    ASSERT_EQ(CAManager_startService(&r), 0);
  }
  // The code of the prompt the widgets show at the next tick (0 when none).
  static int shownPrompt() {
    ca_widget_test::tick();
    for (const auto &[code, value] : takePosts())
      if (code == CA_EVENT_PROMPT_SHOW)
        return intField(MessageManager_findMessageById(value), 1, 0, MESSAGE_FIELD_TYPE);
    return 0;
  }
  static std::vector<std::vector<int>> offers() {
    std::lock_guard<std::mutex> l(g_kernel.lock);
    std::vector<std::vector<int>> out;
    out.swap(g_kernel.offers);
    return out;
  }
};

TEST_F(CaSmartcard, StartUpHandlesTheCardInBeforeItReturns) {
  CAManager *m = start();  // no card file yet: created with the card in
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(fs::exists(WbxSmartcard_path()));
  EXPECT_EQ(takePosts(), (Posts{{CA_EVENT_CA_MATCHED, 0}, {CA_EVENT_CARD_IN, 0}}));
  EXPECT_EQ(m->handledCardStatus.load(), 0);
  EXPECT_EQ(m->cardCaType.load(), 16);
  EXPECT_EQ(m->lastCardCaType.load(), 16);
  EXPECT_EQ(m->atr[0], 0x3B);
  EXPECT_EQ(m->publicBlock.smcChecks[0].used, 1);
  EXPECT_EQ(m->publicBlock.smcChecks[0].caType, 16);
  EXPECT_EQ(offers(), (std::vector<std::vector<int>>{{0, 0, 0}})) << "the first candidate took the card";

  SCOPED_TRACE("removal: kernels told, descramblers flushed, 5301; re-insertion: 5311 and 5300 again");
  insert(m, false);
  EXPECT_EQ(takePosts(), (Posts{{CA_EVENT_CARD_OUT, 0}}));
  EXPECT_EQ(offers(), (std::vector<std::vector<int>>{{0, 16, 1}, {1, 0, 1}})) << "every candidate hears a removal";
  EXPECT_EQ(g_kernel.flushes, (std::vector<int>{1, 2}));
  insert(m, true);
  EXPECT_EQ(takePosts(), (Posts{{CA_EVENT_CA_MATCHED, 0}, {CA_EVENT_CARD_IN, 0}}));
  EXPECT_EQ(offers(), (std::vector<std::vector<int>>{{0, 16, 0}})) << "entry 0 now names the type";
  EXPECT_TRUE(inOrder({"Card Out Done", "Card In Done"}));
}

TEST_F(CaSmartcard, AMuteCardShowsTheBadCardPromptThenTheNoCardPromptAfterRemoval) {
  cardFile(R"({"inserted": false, "mute": true})");
  CAManager *m = start();
  ASSERT_NE(m, nullptr);
  startService(0x1FF);
  EXPECT_EQ(m->firstEcmPid.load(), 0x1FF);
  shownPrompt();
  takePosts();
  offers();
  insert(m, true);
  EXPECT_TRUE(logged("[MODCA][BASESMC][CAManager_smartcard_task] atr error!\n"));
  EXPECT_EQ(m->badCard.load(), 1);
  EXPECT_EQ(takePosts(), Posts{}) << "no 5300, no kernel event";
  EXPECT_TRUE(offers().empty()) << "no kernel is offered a card that cannot be reset";
  EXPECT_EQ(shownPrompt(), 102);
  insert(m, false);
  EXPECT_EQ(takePosts(), (Posts{{CA_EVENT_CARD_OUT, 0}}));
  EXPECT_EQ(shownPrompt(), 104);
  EXPECT_TRUE(logged("[CAManager_smartcard_task]bad card!\n"));

  SCOPED_TRACE("the same card on a clear service: no prompt");
  startService(0);
  EXPECT_EQ(m->firstEcmPid.load(), 0);
  insert(m, true);
  insert(m, false);
  EXPECT_EQ(shownPrompt(), 0);
}

TEST_F(CaSmartcard, ACardTheKernelRefuses) {
  struct Row {
    const char *what;
    int forced;
    bool accept;
    Posts posts;
    int current;
    bool kernelEvents;  // a type-16 operation reaches the kernel
  } rows[] = {
      {"accepted", 0, true, {{CA_EVENT_CA_MATCHED, 0}, {CA_EVENT_CARD_IN, 0}}, 16, true},
      {"refused, no forced type", 0, false, {{CA_EVENT_CA_UNMATCHED, 0}, {CA_EVENT_CARD_IN, 0}}, 0, false},
      {"refused, type 16 forced", 16, false, {{CA_EVENT_CA_UNMATCHED, 0}, {CA_EVENT_CARD_IN, 0}}, 16, true},
  };
  cardFile(R"({"inserted": false})");
  CAManager *m = start();
  ASSERT_NE(m, nullptr);
  g_caManagerSteps.kernelProcEvent = kernelEvent;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    {
      ca::FlashLock lock(m);
      m->publicBlock.forcedCaType = r.forced;
    }
    m->currentCaType.store(16);
    m->lastCardCaType.store(0);
    {
      std::lock_guard<std::mutex> l(g_kernel.lock);
      g_kernel.accept = r.accept;
    }
    takePosts();
    insert(m, true);
    EXPECT_EQ(takePosts(), r.posts);
    EXPECT_EQ(m->currentCaType.load(), r.current);
    EXPECT_EQ(m->cardCaType.load(), r.accept ? 16 : 0);
    const int before = g_kernelEvents.load();
    CAManager_procEvent(8001, 0, 0);
    EXPECT_EQ(g_kernelEvents.load() > before, r.kernelEvents);
    insert(m, false);
  }
  EXPECT_TRUE(logged("[CAManager_smartcard_notify_try] failed, name:0"));
}

TEST_F(CaSmartcard, AChangeRevertedBetweenTwoPollsIsHandledOnceMore) {
  CAManager *m = start();
  ASSERT_NE(m, nullptr);
  takePosts();
  offers();
  // The task skips its passes while the slot reads as closed: the removal and the re-insertion
  // both arrive before its next look.
  m->cardOpen.store(0);
  ASSERT_EQ(WbxSmartcard_setInserted(0), 0);
  WbxSmartcard_poll();
  EXPECT_EQ(m->cardStatus.load(), 1);
  EXPECT_EQ(m->handledCardStatus.load(), 0);
  ASSERT_EQ(WbxSmartcard_setInserted(1), 0);
  WbxSmartcard_poll();
  EXPECT_EQ(m->cardStatus.load(), 0);
  EXPECT_EQ(m->handledCardStatus.load(), 2) << "forced to act again";
  m->cardOpen.store(1);
  ASSERT_TRUE(handled(m, 0));
  EXPECT_EQ(takePosts(), (Posts{{CA_EVENT_CA_MATCHED, 0}, {CA_EVENT_CARD_IN, 0}})) << "the new card is reset and offered";
  EXPECT_EQ(offers().size(), 1u);
}

TEST_F(CaSmartcard, TheModuleStopsWhileACardInIsHandled) {
  cardFile(R"({"inserted": false})");
  CAManager *m = start();
  ASSERT_NE(m, nullptr);
  {
    std::lock_guard<std::mutex> l(g_kernel.lock);
    g_kernel.hold = true;
    g_kernel.offers.clear();
  }
  ASSERT_EQ(WbxSmartcard_setInserted(1), 0);
  WbxSmartcard_poll();
  {
    std::unique_lock<std::mutex> l(g_kernel.lock);
    ASSERT_TRUE(g_kernel.changed.wait_for(l, std::chrono::seconds(5), [] { return g_kernel.inside; }));
  }
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    CAModule_exit();
    stopped = true;
  });
  sdk_os_sleep(60);  // a poll period: the stop waits for the pass inside the kernel
  EXPECT_FALSE(stopped.load());
  {
    std::lock_guard<std::mutex> l(g_kernel.lock);
    g_kernel.hold = false;
  }
  g_kernel.changed.notify_all();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(CAManager_getInstance(), nullptr);
  EXPECT_TRUE(inOrder({"Card In Done", "[tavrix_cam_stop] end"})) << "the pass ran to its end";

  SCOPED_TRACE("a start after the stop finds the card in again");
  takePosts();
  m = start();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(takePosts(), (Posts{{CA_EVENT_CA_MATCHED, 0}, {CA_EVENT_CARD_IN, 0}}));
}

TEST_F(CaSmartcard, TheDvbModuleHearsEachTransition) {
  ASSERT_EQ(dvbcore_heap_initialize(), 1);
  DvbShellModule entry{};
  ModuleDvb_create(&entry);
  ASSERT_NE(ModuleDvb_getHandle(1), nullptr);
  CAManager *m = start();
  ASSERT_NE(m, nullptr);
  insert(m, false);
  EXPECT_TRUE(inOrder({"dvb message 1119, 1: 0\n", "dvb message 1119, 0: 0\n"})) << log();
  EXPECT_FALSE(logged("unhandled message value=1119"));
  CAModule_exit();
  ModuleDvb_destroy(&entry);
  dvbcore_heap_finalize();
}

TEST_F(CaSmartcard, ThreadsFlipTheCardAThousandTimesWhileTheTaskPolls) {
  CAManager *m = start();
  ASSERT_NE(m, nullptr);
  // The flips go through the card file and the porting layer's read, as the watcher makes them.
  std::thread watcher([] {
    for (int i = 1; i <= 1000; ++i) {
      WbxSmartcard_setInserted(i % 2 == 0);
      WbxSmartcard_poll();
    }
  });
  watcher.join();
  // The last flip puts the card in: whatever the task saw, it ends with the card-in handled.
  ASSERT_TRUE(handled(m, 0));
  const Posts posts = takePosts();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back(), (std::pair<int, int>{CA_EVENT_CARD_IN, 0}));
}

TEST(CaSmartcardAtr, LengthAndProtocol) {
  struct Row {
    std::vector<uint8_t> atr;
    int protocol;
    int length;
  } rows[] = {
      {{0x3B, 0x9F, 0x11, 0x81, 0x31}, 1, 20},                              // TA1, TD1 T=1, 15 historical
      {{0x3B, 0x6C, 0x00, 0x00, 0x4E, 0x54, 0x49, 0x43}, 0, 16},            // TB1, TC1, 12 historical
      {{0x3B, 0xE0, 0x00, 0x00, 0x0E}, 14, 6},                              // TB1, TC1, TD1 T=14
      {{0x3B, 0x80, 0x02}, 0, 4},                                           // TD1 T=2: protocol 0
      {{0x3B, 0x00}, 0, 2},
  };
  for (const Row &r : rows) {
    std::vector<uint8_t> atr = r.atr;
    atr.resize(32, 0);
    int length = -1;
    EXPECT_EQ(CAManager_smartcard_atr_parse(atr.data(), &length), r.protocol) << int(r.atr[1]);
    EXPECT_EQ(length, r.length) << int(r.atr[1]);
  }
  int length = 0;
  EXPECT_EQ(CAManager_smartcard_atr_parse(nullptr, &length), -1);
}

// The check list over the real NVRAM: a region of one block keeps the public block in
// "CA_public", rewritten at each flush.
class CaSmartcardList : public ca_test::CaEnv {
 protected:
  void SetUp() override {
    CaEnv::SetUp();
    ca_test::openNvramRegion(dir_, 1);
  }
  void TearDown() override {
    if (CAManager_getInstance()) CAModule_exit();
    ca_test::closeNvram();
    CaEnv::TearDown();
  }
  // The check list as stored.
  std::vector<CaSmcCheck> stored() const {
    std::ifstream in(dir_ / "c" / "ffs" / "base" / "CA_public", std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    CAFlashPublicBlock block{};
    if (bytes.size() < CA_FLASH_PUBLIC_SIZE || !CAFlashPublicBlock_decode(bytes.data(), &block)) return {};
    return {block.smcChecks, block.smcChecks + CA_SMC_CHECKS};
  }
};

TEST_F(CaSmartcardList, FetchIdleIndexAndSetListAreStored) {
  ASSERT_EQ(CAModule_initialize(nullptr), 1);
  ASSERT_EQ(stored().size(), static_cast<size_t>(CA_SMC_CHECKS));
  EXPECT_EQ(CAManager_smartcard_get_idleIndex(), 1);
  EXPECT_EQ(CAManager_smartcard_fetch_index(16), 1);
  EXPECT_EQ(stored()[1].used, 1);
  EXPECT_EQ(stored()[1].caType, 16);
  EXPECT_EQ(CAManager_smartcard_fetch_index(16), 1) << "the entry that holds the type";
  EXPECT_EQ(CAManager_smartcard_fetch_index(12), 2);
  EXPECT_EQ(stored()[2].caType, 12);
  EXPECT_EQ(CAManager_smartcard_get_idleIndex(), 3);

  CAManager_smartcard_set_check_completed(16);
  EXPECT_EQ(stored()[0].used, 1);
  EXPECT_EQ(stored()[0].caType, 16);

  int32_t list[CA_SMC_CHECKS] = {};
  list[0] = 99;  // entry 0 is not the list's
  list[5] = 16;
  ASSERT_EQ(CAManager_smartcard_set_check_list(list), 0);
  std::vector<CaSmcCheck> checks = stored();
  EXPECT_EQ(checks[0].caType, 16);
  EXPECT_EQ(checks[1].used, 0) << "a 0 frees its entry";
  EXPECT_EQ(checks[5].used, 1);
  EXPECT_EQ(CAManager_smartcard_fetch_index(16), 5);
  EXPECT_EQ(CAManager_smartcard_get_idleIndex(), 1);

  SCOPED_TRACE("a full list: no index, with its lines");
  for (int i = 1; i < CA_SMC_CHECKS; ++i) list[i] = 100 + i;
  ASSERT_EQ(CAManager_smartcard_set_check_list(list), 0);
  EXPECT_EQ(stored()[32].caType, 132);
  EXPECT_EQ(CAManager_smartcard_get_idleIndex(), -1);
  EXPECT_EQ(CAManager_smartcard_fetch_index(16), -1);
  EXPECT_TRUE(logged("[CAManager_smartcard_fetch_index] failed, index:-1, name:16\n"));
  EXPECT_TRUE(logged("No More Resoures, index:-1\n"));
}

}  // namespace
