// The "ASR" shell: its hooks, its table over a test engine and the page events
// they post through a test "control" table.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "mc_event.h"
#include "mc_mem.h"
#include "sdk_module.h"
#include "speech_module.h"

namespace {

// The control table's post slot, recording (code, p1, p2).
std::vector<std::array<uintptr_t, 3>> g_posts;
// Atomic because the tick thread raises it while the test body polls it.
std::atomic<int> g_ticks{0};
const SpeechControlTable kControl = {nullptr, [](int code, uintptr_t p1, uintptr_t p2) {
                                       g_posts.push_back({static_cast<uintptr_t>(code), p1, p2});
                                       return 0;
                                     }};

// What the test engine saw last.
struct Seen {
  int kind = -1;
  int code = -1;
  uintptr_t value = 0;
  std::string a1, a2;
} g_seen;

// Ticks return before g_seen is touched; otherwise the tick thread could overwrite the call a test
// is about to check. Both arguments are read as C strings, so this engine suits only event kinds
// that pass text or null.
int testProcEvent(kedaASRmgr *, int kind, uintptr_t a1, uintptr_t a2) {
  if (kind == ASR_ENGINE_EVENT_TICK) {
    ++g_ticks;
    return 0;
  }
  g_seen.kind = kind;
  g_seen.a1 = a1 ? reinterpret_cast<const char *>(a1) : "(null)";
  g_seen.a2 = a2 ? reinterpret_cast<const char *>(a2) : "(null)";
  // The table turns an engine's 0 into 1, so a distinct -1 for restart shows that slot handing on
  // the engine's own answer.
  return kind == ASR_ENGINE_EVENT_RESTART ? -1 : 0;
}
int testSetProperty(kedaASRmgr *, int code, uintptr_t value) {
  g_seen.code = code;
  g_seen.value = value;
  return 0;
}
int testGetProperty(kedaASRmgr *, int code, void *out) {
  if (code == ASR_ENGINE_PROP_SERVICE) {
    auto *r = static_cast<AsrServiceRecord *>(out);
    r->service_id = 101;
    // Derived from the number already in the record: a caller's 41 comes back as 42 only if the
    // slot stored it before asking the engine.
    r->ts_id = static_cast<uint16_t>(r->number + 1);
    r->frequency = 474000;
    return 0;
  }
  if (code == ASR_ENGINE_PROP_RECORDINGVOLUME) {
    *static_cast<int *>(out) = 17;
    return 0;
  }
  return -1;
}

// SetUp registers "control" but leaves ASR_initialize to each test, so that the hooks can also be
// run with no module registered.
class Shell : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-tts-level = 7\n");
    sdk_modBridge_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    SdkModule control{};
    control.table = const_cast<SpeechControlTable *>(&kControl);
    ASSERT_EQ(sdk_registerModule("control", &control), 1);
    g_posts.clear();
    g_seen = Seen{};
  }
  void TearDown() override {
    // Runs after every test, including those that registered no module; ASR_finalize then just
    // answers 0.
    TTS_finalize();
    ASR_finalize();
    event_manager_finalize();
    sdk_modBridge_finalize();
    SdkTest::TearDown();
  }
  // Call it after ASR_initialize, since ASR_module() is null before that. Replacing the module's
  // three hooks is enough, because the table's slots reach the engine through them at each call.
  static void useTestEngine() {
    AsrModule *m = ASR_module();
    m->procEvent = testProcEvent;
    m->setProperty = testSetProperty;
    m->getProperty = testGetProperty;
  }
};

TEST_F(Shell, AsrTableWithoutAModuleAnswersAsAFailedEngine) {
  // Nothing registered: the table is reached through a lookup that fails, so call the hooks'
  // own record-less paths.
  EXPECT_EQ(ASR_start(), 0);
  EXPECT_EQ(ASR_stop(), 0);
  EXPECT_EQ(ASR_finalize(), 0);
  EXPECT_EQ(ASR_module(), nullptr);
  EXPECT_EQ(ASR_postEvent(ASR_EVENT_CODE, 1), 0);
  EXPECT_TRUE(g_posts.empty());
}

TEST_F(Shell, AsrSlotsReachTheEngineWithTheirCodes) {
  ASSERT_EQ(ASR_initialize(), 1);
  auto *api = static_cast<const AsrApiTable *>(sdk_getModuleOps("ASR"));
  ASSERT_NE(api, nullptr);
  useTestEngine();

  EXPECT_EQ(api->open("server_url=x"), 1);
  EXPECT_EQ(g_seen.kind, ASR_ENGINE_EVENT_INIT);
  EXPECT_EQ(g_seen.a1, "server_url=x");
  EXPECT_EQ(api->start(), 1);
  EXPECT_EQ(g_seen.kind, ASR_ENGINE_EVENT_START);
  EXPECT_EQ(api->stop(), 1);
  EXPECT_EQ(g_seen.kind, ASR_ENGINE_EVENT_STOP);
  // The engine's -1 arrives unchanged, while a success in the neighbouring slots reads as 1.
  EXPECT_EQ(api->restart(), -1);
  EXPECT_EQ(api->setParameter("sessionBegin", "rst=plain"), 1);
  EXPECT_EQ(g_seen.kind, ASR_ENGINE_EVENT_SETPARAM);
  EXPECT_EQ(g_seen.a2, "rst=plain");
  EXPECT_EQ(api->close(), 1);
  EXPECT_EQ(g_seen.kind, ASR_ENGINE_EVENT_UNINIT);

  // Time-outs: kind 0 is the start time-out, every other kind the end time-out.
  struct { int kind, ms, code; } cases[] = {{0, 3000, ASR_ENGINE_PROP_TIMEOUT_START}, {7, 5000, ASR_ENGINE_PROP_TIMEOUT_END}, {1, 9, ASR_ENGINE_PROP_TIMEOUT_END}};
  // Kind 7 with 5000 ms must reach the END property with value 5000; kind 1 checks that END is the
  // default and not tied to 7.
  for (auto c : cases) {
    EXPECT_EQ(api->recordingTimeout(c.kind, c.ms), 1);
    EXPECT_EQ(g_seen.code, c.code) << c.kind;
    EXPECT_EQ(g_seen.value, static_cast<uintptr_t>(c.ms));
  }

  // Service names in any case; the caller's number is in the record before the read.
  EXPECT_EQ(api->serviceValue(41, "TS_ID"), 42);
  EXPECT_EQ(api->serviceValue(0, "Service_Id"), 101);
  EXPECT_EQ(api->serviceValue(0, "frequency"), 474000);
  // The test engine does not fill this field, so 0 shows that the record was cleared before the
  // read.
  EXPECT_EQ(api->serviceValue(0, "network_id"), 0);
  EXPECT_EQ(api->recordingVolume(), 17);
  EXPECT_EQ(api->recordingData(), nullptr);
}

TEST_F(Shell, AsrResultIsAnAllocatedEmptyTextEvenWithoutAnEngine) {
  ASSERT_EQ(ASR_initialize(), 1);
  auto *api = static_cast<const AsrApiTable *>(sdk_getModuleOps("ASR"));
  AsrModule *m = ASR_module();
  // With all three hooks null, each slot has to fall back to an answer of its own instead of
  // calling through the pointer.
  m->procEvent = nullptr;
  m->getProperty = nullptr;
  m->setProperty = nullptr;
  char *text = api->result();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  // The caller owns the text, even an empty one, and releases it with MC_FREE.
  MC_FREE(text);
  // No property writer: the writes count as a failed engine.
  EXPECT_EQ(api->initScene("tv"), -1);
  EXPECT_EQ(api->recordingTimeout(7, 1000), 0);
  EXPECT_EQ(api->open(nullptr), 0);
  EXPECT_EQ(api->serviceValue(1, "ts_id"), 0);
}

TEST_F(Shell, AsrPostsOnlyOnceStartFoundControlAndTicksTheEngine) {
  ASSERT_EQ(ASR_initialize(), 1);
  useTestEngine();
  // The return value is 0 whether or not the event was posted, so only g_posts tells the two cases
  // apart.
  EXPECT_EQ(ASR_postEvent(ASR_EVENT_CODE, 1), 0);
  EXPECT_TRUE(g_posts.empty());
  EXPECT_EQ(ASR_start(), 1);
  EXPECT_EQ(ASR_postEvent(ASR_EVENT_CODE, ASR_EVENT_RESULT_READY), 0);
  ASSERT_EQ(g_posts.size(), 1u);
  // Written as plain numbers to pin the values the page receives: the system event code, then
  // ASR_EVENT_CODE, then ASR_EVENT_RESULT_READY.
  EXPECT_EQ(g_posts[0], (std::array<uintptr_t, 3>{0x8006, 5710, 2}));
  // The tick thread delivers ticks until stop.
  while (g_ticks.load() < 2) McThread_sleep(5);
  ASR_stop();
  // Taken after ASR_stop has returned; a tick thread still running would have the next 120 ms to
  // raise the count.
  int after = g_ticks.load();
  McThread_sleep(120);
  EXPECT_EQ(g_ticks.load(), after);
}

TEST_F(Shell, AsrHooksAreExportedByName) {
  // dlsym looks for the plain, unmangled name among the dynamic symbols, so a hook that loses its
  // C linkage or its export fails here even though direct calls still link.
  for (const char *name : {"ASR_initialize", "ASR_start", "ASR_stop", "ASR_finalize"})
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

}  // namespace

