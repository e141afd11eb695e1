// The bridge over the real module registry, event manager, threads and protocol registry,
// with a recording VOD module in the module entries: the tick pause, slow procedures, the
// object kinds, a second start and the shut-down, the network events handed to "vod-loop",
// and the "vod" table's slots.
#include "vod_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "../../lib_misc/tests/log_lines.h"
#include "mc_event.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "vod_porting.h"

namespace {

using namespace std::chrono_literals;
using libmisctest::countLines;
using libmisctest::waitFor;
using sdktest::Capture;

// The names of this process's threads, as the task list gives them.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    names.push_back(name);
  }
  return names;
}
int threadsNamed(const std::string &name) {
  int n = 0;
  for (const auto &t : threadNames()) n += t == name;
  return n;
}
std::string currentThreadName() {
  std::ifstream in("/proc/thread-self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The VOD module as the bridge sees it: its procedure counts ticks, can be made slow on the
// test clock, and records the network events with the thread they ran on.
struct RecordingModule {
  std::atomic<int> ticks{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> slowTick{-1};  // the tick that takes 150 ms of the test clock
  std::mutex m;
  std::vector<std::vector<uintptr_t>> events;  // (flag, p1, p2)
  std::vector<std::string> eventThreads;
  int deleted = 0;
} *g_module = nullptr;

int moduleProc(void *instance, int flag, uintptr_t p1, uintptr_t p2) {
  auto *me = static_cast<RecordingModule *>(instance);
  if (flag != 0) {
    std::lock_guard<std::mutex> lock(me->m);
    me->events.push_back({static_cast<uintptr_t>(flag), p1, p2});
    me->eventThreads.push_back(currentThreadName());
    return 0;
  }
  if (me->inside.fetch_add(1) != 0) me->overlapped = true;
  const int tick = me->ticks.fetch_add(1);
  if (tick == me->slowTick.load()) sdk_testClock_advance(150);
  me->inside.fetch_sub(1);
  return 0;
}
int moduleGet(void *, int property, void *out) {
  *static_cast<int *>(out) = property * 2;
  return 1;
}
int moduleNew(int, VodObject *object) {
  object->module = VodModuleHooks{g_module, moduleGet, nullptr, moduleProc};
  return 0;
}
void moduleDelete(VodObject *) { ++g_module->deleted; }
int moduleStartupType() { return 0x8000; }
const VodModuleEntries kModule = {moduleNew, moduleDelete, moduleStartupType};

class VodBridge : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    g_module = &module_;
    brellian_vod_set_module_entries(&kModule);
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    if (brellian_vod_get_module()) brellian_vod_uninit(nullptr);
    vod_porting_release();
    brellian_vod_set_module_entries(nullptr);
    event_manager_finalize();
    sdk_modBridge_finalize();
    sdk_testClock_reset();
    g_module = nullptr;
    SdkTest::TearDown();
  }
  static VodObject *start() {
    brellian_vod_init(nullptr);
    brellian_vod_start(0);
    return static_cast<VodObject *>(brellian_vod_get_object(11));
  }
  RecordingModule module_;
};

TEST_F(VodBridge, TheTickPauseComesFromVodSleepTime) {
  struct Case {
    const char *config;
    uint32_t pause;
  } cases[] = {
      {"", 20}, {"vod-sleep-time =\n", 20}, {"vod-sleep-time = 0\n", 20},
      {"vod-sleep-time = x\n", 20}, {"vod-sleep-time = -5\n", 20}, {"vod-sleep-time = 5\n", 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    loadConfig(c.config);
    module_.ticks = 0;
    VodObject *object = start();
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(waitFor([this] { return module_.ticks.load() >= 3; })) << "the tick keeps running";
    EXPECT_EQ(object->sleepMs, c.pause);
    brellian_vod_uninit(nullptr);
  }
}

TEST_F(VodBridge, ASlowProcedureIsLoggedOnceAndTheNextTickWaitsForIt) {
  loadConfig("debug-libvod-level = 7\nvod-sleep-time = 1\n");
  module_.slowTick = 3;
  start();
  ASSERT_TRUE(waitFor([this] { return module_.ticks.load() >= 20; }));
  brellian_vod_uninit(nullptr);
  EXPECT_EQ(countLines("[VOD] vod->procEvent use 15"), 1);
  EXPECT_EQ(countLines("[VOD] vod->procEvent use"), 1);
  EXPECT_EQ(countLines("[VOD] protocol->procEvent use"), 0);
  EXPECT_FALSE(module_.overlapped.load()) << "ticks never run at the same time";
}

TEST_F(VodBridge, ObjectKindsAStartTwiceAndTheShutDown) {
  loadConfig("debug-libvod-level = 7\n");
  EXPECT_EQ(brellian_vod_get_object(11), nullptr);
  EXPECT_EQ(brellian_vod_clear_cache(), -1);
  Capture::clear();
  VodObject *object = start();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(brellian_vod_start(0), 0);
  EXPECT_EQ(brellian_vod_get_object(11), object) << "one object";
  EXPECT_EQ(brellian_vod_get_object(36), object);
  EXPECT_EQ(brellian_vod_get_object(12), nullptr);
  auto *protocols = static_cast<VodModuleHooks *>(brellian_vod_get_object(27));
  ASSERT_NE(protocols, nullptr);
  EXPECT_EQ(protocols->instance, protocol_mgr_instance()) << "its first word is the registry";
  // A thread joined by the test before may stay listed in /proc for a moment after its join.
  ASSERT_TRUE(waitFor([] {
    return threadsNamed("vod-loop") == 1 && threadsNamed("vod-timer") == 1 && threadsNamed("RTTD") == 1;
  }));
  EXPECT_EQ(countLines("[HANDLE] brellian_vod_event_proc handleid: "), 1);
  SdkModule *record = sdk_findModule("vod");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->instance, object);
  EXPECT_EQ(brellian_vod_clear_cache(), 0);
  // The accessors reach the module only for its own instance.
  int out = 0;
  EXPECT_EQ(brellian_vod_get_module(), &module_);
  EXPECT_EQ(brellian_vod_get_property(&module_, 21, &out), 1);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(brellian_vod_get_property(&out, 21, &out), 0);
  EXPECT_EQ(brellian_vod_set_property(&module_, 1, 2), 0) << "no setter";
  // An event other than the tick and the network event does nothing.
  const int before = module_.ticks.load();
  EXPECT_EQ(brellian_vod_event_proc(reinterpret_cast<uintptr_t>(object), 0x1003, 1, 2), 0);
  EXPECT_TRUE(module_.events.empty());
  EXPECT_GE(module_.ticks.load(), before);

  Capture::clear();
  EXPECT_EQ(brellian_vod_uninit(nullptr), 0);
  EXPECT_EQ(module_.deleted, 1);
  EXPECT_EQ(brellian_vod_get_object(11), nullptr);
  EXPECT_EQ(countLines("failed return"), 1);
  EXPECT_EQ(protocol_mgr_instance(), nullptr);
  EXPECT_EQ(sdk_findModule("vod"), nullptr) << "unregistered";
  EXPECT_TRUE(waitFor([] { return threadsNamed("vod-loop") + threadsNamed("vod-timer") + threadsNamed("RTTD") == 0; }));
  EXPECT_EQ(brellian_vod_get_property(&module_, 21, &out), 0);
  EXPECT_EQ(brellian_vod_delete(nullptr), -1);
}

TEST_F(VodBridge, NetworkEventsReachTheModuleOnVodLoop) {
  loadConfig("debug-libvod-level = 7\n");
  brellian_vod_init(nullptr);
  SdkModule *record = sdk_findModule("vod");
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->callback, nullptr);
  // Before the start there is no loop: the event is dropped without blocking.
  EXPECT_EQ(record->callback(record->instance, 4, 5502, 0), 0);
  brellian_vod_start(0);
  EXPECT_EQ(record->callback(record->instance, 4, 5502, 7), 0);
  EXPECT_EQ(record->callback(record->instance, 3, 5503, 0), 0) << "not a network event";
  EXPECT_EQ(record->callback(record->instance, 4, 5503, 8), 0);
  ASSERT_TRUE(waitFor([this] {
    std::lock_guard<std::mutex> lock(module_.m);
    return module_.events.size() >= 2;
  }));
  std::this_thread::sleep_for(50ms);
  std::lock_guard<std::mutex> lock(module_.m);
  EXPECT_EQ(module_.events, (std::vector<std::vector<uintptr_t>>{{4, 5502, 7}, {4, 5503, 8}}));
  EXPECT_EQ(module_.eventThreads, (std::vector<std::string>{"vod-loop", "vod-loop"}));
  EXPECT_EQ(countLines("[VOD][BRIDGE] brellian_vod_event_proc network event 5502 7"), 1);
}

TEST_F(VodBridge, TheVodTableHoldsAFunctionInEverySlotButTheFrontEnds) {
  brellian_vod_init(nullptr);
  void *table = nullptr;
  ASSERT_EQ(sdk_queryModule("vod", &table), 1);
  ASSERT_EQ(table, brellian_vod_interface());
  auto *const *slots = static_cast<void *const *>(table);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(slots[i] != nullptr, i <= 22) << "slot " << i;
  const VodInterface *vod = brellian_vod_interface();
  // Before the start (no VOD module) and for the slots of modules still to come: failure answers.
  int out = 5;
  EXPECT_EQ(vod->getModule(), nullptr);
  EXPECT_EQ(vod->getProperty(nullptr, 1, &out), 0);
  EXPECT_EQ(vod->setProperty(nullptr, 1, 2), 0);
  EXPECT_EQ(vod->procEvent(nullptr, 0, 0, 0), 0);
  EXPECT_EQ(vod->getStartupType(), 0);
  // The document model: a text loaded through the table and walked with its accessors.
  AppXmlBufMgr *xml = vod->xmlNew();
  ASSERT_NE(xml, nullptr);
  const char text[] = "<list><item id='7'>seven</item><item/></list>";
  const AppXmlElement *root = vod->xmlLoadString(xml, text, static_cast<int>(sizeof text - 1));
  ASSERT_NE(root, nullptr);
  const AppXmlElement *item = vod->xmlFirstChild(root);
  EXPECT_STREQ(vod->xmlName(item), "item");
  EXPECT_STREQ(vod->xmlText(item), "seven");
  EXPECT_STREQ(vod->xmlAttributeValue(vod->xmlAttribute(item, "id")), "7");
  EXPECT_EQ(vod->xmlText(vod->xmlNextSibling(item)), nullptr);
  EXPECT_EQ(vod->xmlLoadString(nullptr, text, 4), nullptr);
  EXPECT_EQ(AppXmlBufMgr_delete(xml), 0);
  EXPECT_EQ(vod->localAvplayerSetprop(1, 2, 0), -1);
  EXPECT_EQ(vod->lookupIp, uvo_lookup_ip);
  EXPECT_EQ(vod->lookupIpNotify, uvo_lookup_ip_notify);
  UvoIpAddress address{};
  EXPECT_EQ(vod->lookupIp("localhost", &address), 0);
  EXPECT_EQ(address.address.v4, 0x7F000001u);
  EXPECT_EQ(vod->socketOpen, SysSocketManager_open);
  EXPECT_EQ(vod->transportClose, transport_close);
  // After the start, slots 3 and 4 reach the module.
  brellian_vod_start(0);
  void *instance = vod->getModule();
  ASSERT_EQ(instance, &module_);
  EXPECT_EQ(vod->procEvent(nullptr, 9, 1, 2), 0) << "another instance: not forwarded";
  EXPECT_EQ(vod->procEvent(instance, 9, 3, 4), 0);
  EXPECT_EQ(vod->getStartupType(), 0x8000);
  std::lock_guard<std::mutex> lock(module_.m);
  EXPECT_EQ(module_.events, (std::vector<std::vector<uintptr_t>>{{9, 3, 4}}));
}

}  // namespace
