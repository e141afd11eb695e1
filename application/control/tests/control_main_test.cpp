// The middleware's life on its thread: hook orders, page loads, exit from another thread and
// a second start, and the control table slots, with test modules placed in the registry.
#include "ca_events.h"
#include "ca_module.h"
#include "control_interface.h"
#include "control_main.h"
#include "control_registry.h"
#include "midlet_plugin.h"
#include "sdk_containers.h"
#include "control_test_env.h"
#include "mc_file.h"
#include "dtx_device.h"
#include "loader_api.h"
#include "mc_event.h"
#include "sdk_module.h"
#include "vod_bridge.h"
#include "vod_porting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using control_test::ControlEnv;

namespace {

// ---- Test modules ---------------------------------------------------------------------

struct Recorded {
  int code;
  uintptr_t p1;
  uintptr_t p2;
  uint32_t length;      // payload length word
  std::string payload;  // payload text
};

struct FakeBox {
  std::mutex m;
  std::vector<std::string> hooks;
  std::vector<std::pair<std::string, std::string>> loads;  // (frame, url)
  std::vector<Recorded> events;
  std::vector<std::string> transportValues;
  std::vector<std::pair<std::string, int>> completes;  // (frame, size)
  int windowLoop = 0;
  int windowHandler = 0;
  bool withWindowManager = true;
} *g_box = nullptr;

int g_mainWindow, g_eventWindow, g_frameManager;  // their addresses stand for the objects

const char *frameName(void *window) { return window == &g_mainWindow ? "MainFrame" : "EventFrame"; }

constexpr int kHookCount = 0
#define CONTROL_TEST_COUNT(name) +1
    CONTROL_REGISTRY_HOOKS(CONTROL_TEST_COUNT)
#undef CONTROL_TEST_COUNT
    ;

template <int N>
int recordHook() {
  std::lock_guard<std::mutex> lock(g_box->m);
  g_box->hooks.emplace_back(ControlRegistry_name(N));
  return 0;
}

template <int... N>
void installRecorders(std::integer_sequence<int, N...>) {
  (ControlRegistry_set(ControlRegistry_name(N), reinterpret_cast<void *>(&recordHook<N>)), ...);
}

int windowProc(uintptr_t, int code, uintptr_t p1, uintptr_t p2) {
  Recorded r{code, p1, p2, 0, {}};
  if ((code & MC_EVENT_PAYLOAD) && p2) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(p2);
    std::memcpy(&r.length, bytes, 4);
    // The queue copies the length word and that many bytes: read no further.
    r.payload.assign(reinterpret_cast<const char *>(bytes + 4), strnlen(reinterpret_cast<const char *>(bytes + 4), r.length));
  }
  std::lock_guard<std::mutex> lock(g_box->m);
  g_box->events.push_back(r);
  return MC_EVENT_PASS;
}

int fakeWindowManagerInit(int *loop, int *handler, int) {
  McEventHandler h{0, windowProc};
  *loop = McEventLoop_attachThread();
  *handler = McEventLoop_addHandler(&h, __FILE__, __LINE__);
  g_box->windowLoop = *loop;
  g_box->windowHandler = *handler;
  return 0;
}

int browserappWindowHandler(int *loop, int *handler) {
  if (loop) *loop = g_box->windowLoop;
  if (handler) *handler = g_box->windowHandler;
  return 1;
}
BrowserWindow *browserappMain() { return reinterpret_cast<BrowserWindow *>(&g_mainWindow); }
BrowserWindow *browserappEvent() { return reinterpret_cast<BrowserWindow *>(&g_eventWindow); }

BrowserappInterface g_browserapp = [] {
  BrowserappInterface t{};
  t.FrameManager_getWindowHandler = browserappWindowHandler;
  t.FrameManager_getMainFrame = browserappMain;
  t.FrameManager_getEventFrame = browserappEvent;
  return t;
}();

void *fakeFrameManagerNew(int, int) {
  SdkModule record{};
  record.table = &g_browserapp;
  sdk_registerModule("browserapp", &record);
  return &g_frameManager;
}

int fakeFrameManagerDelete(void *) { return sdk_unregisterModule("browserapp"); }

int fakeLoad(void *window, const char *url) {
  std::lock_guard<std::mutex> lock(g_box->m);
  g_box->loads.emplace_back(frameName(window), url);
  return 1;
}

int fakeFrameInfo(void *window, uintptr_t *frameId, void **script) {
  *frameId = window == &g_mainWindow ? 11 : 22;
  *script = nullptr;
  return 1;
}

int fakeComplete(void *window, const char *url, char *buffer, int size) {
  std::snprintf(buffer, static_cast<size_t>(size), "http://base/%s", url);
  std::lock_guard<std::mutex> lock(g_box->m);
  g_box->completes.emplace_back(frameName(window), size);
  return 1;
}

int fakeTransportControl(void *, int op, const char *value) {
  std::lock_guard<std::mutex> lock(g_box->m);
  g_box->transportValues.push_back(std::to_string(op) + ":" + value);
  return 0;
}

// ---- The start and stop orders -------------------------------------------------------------

struct Hook {
  const char *name;
  const char *switchKey;  // the test switch that leaves it out, or null
};

const std::vector<Hook> kInit = {
    {"Configure_initialize", nullptr}, {"ADStorage_initialize", nullptr}, {"SetTimerManager_initialize", nullptr},
    {"AVManager_initialize", nullptr}, {"transport_initialize", nullptr}, {"MiscX_initialize", nullptr},
    {"MessageManager_initialize", nullptr}, {"Volume_initialize", nullptr}, {"Dazuvuriv_initialize", nullptr},
    {"Standby_initialize", nullptr}, {"HttpDownload_initialize", nullptr}, {"Loader_initialize", nullptr},
    {"brellian_vod_init", "vodtest"}, {"DVBJSI_initialize", nullptr}, {"TTS_initialize", nullptr},
    {"ASR_initialize", nullptr}, {"brellian_mp3_init", nullptr}, {"CAJSI_initialize", nullptr},
    {"CAModule_initialize", nullptr}, {"NetDevice_initialize", nullptr}, {"curl_initialize", nullptr},
    {"network_ssl_init", nullptr}, {"CommonJSI_initialize", nullptr}, {"Soundeffect_initialize", "soundtest"},
    {"SysSocketManager_init", "sockettest"}, {"Ime_initialize", nullptr}, {"j2me_initialize", nullptr},
    {"photo_initialize", nullptr}, {"Watermark_initialize", nullptr}, {"appdownload_initialize", nullptr},
    {"stock_plugin_init", nullptr}, {"StorageManager_reset", nullptr},
};
const std::vector<Hook> kStart = {
    {"Configure_start", nullptr}, {"graphics_image_start", nullptr}, {"SetTimerManager_start", nullptr},
    {"Ime_start", nullptr}, {"CommonJSI_start", nullptr}, {"CAJSI_start", nullptr},
    {"brellian_vod_start", "vodtest"}, {"DVBJSI_start", nullptr}, {"McTransport_start", nullptr},
    {"transport_start", nullptr}, {"AVManager_start", nullptr}, {"CAModule_start", nullptr},
    {"ADStorage_start", "devicetest"}, {"NetDevice_start", nullptr}, {"network_ssl_start", nullptr},
    {"MiscX_start", nullptr}, {"MessageManager_start", nullptr}, {"Volume_start", nullptr},
    {"Dazuvuriv_start", nullptr}, {"Standby_start", nullptr}, {"HttpDownload_start", nullptr},
    {"Loader_start", nullptr}, {"TTS_start", nullptr}, {"ASR_start", nullptr},
    {"Soundeffect_start", "soundtest"}, {"cairo_start", nullptr}, {"j2me_start", nullptr},
    {"stock_plugin_start", nullptr}, {"Watermark_start", nullptr},
};
const std::vector<Hook> kStop = {
    {"sdk_timer_stop", nullptr}, {"McTransport_stop", nullptr}, {"CommonJSI_stop", nullptr},
    {"TTS_stop", nullptr}, {"ASR_stop", nullptr}, {"j2me_stop", nullptr},
    {"CAJSI_stop", nullptr}, {"DVBJSI_stop", nullptr}, {"transport_stop", nullptr},
    {"network_ssl_stop", nullptr}, {"stock_plugin_stop", nullptr}, {"cairo_stop", nullptr},
    {"MiscX_stop", nullptr}, {"MessageManager_stop", nullptr}, {"Volume_stop", nullptr},
    {"Dazuvuriv_stop", nullptr}, {"Standby_stop", nullptr}, {"HttpDownload_stop", nullptr},
    {"Ime_stop", nullptr}, {"Soundeffect_stop", "soundtest"}, {"Watermark_stop", nullptr},
    {"graphics_image_stop", nullptr}, {"SetTimerManager_stop", nullptr},
};
const std::vector<Hook> kExit = {
    {"brellian_vod_uninit", "vodtest"}, {"CommonJSI_finalize", nullptr}, {"TTS_finalize", nullptr},
    {"ASR_finalize", nullptr}, {"MiscX_finalize", nullptr}, {"MessageManager_finalize", nullptr},
    {"Volume_finalize", nullptr}, {"Dazuvuriv_finalize", nullptr}, {"Standby_finalize", nullptr},
    {"HttpDownload_finalize", nullptr}, {"Loader_exit", nullptr}, {"DVBJSI_exit", nullptr},
    {"Focus_exit", nullptr}, {"Soundeffect_finalize", "soundtest"}, {"brellian_mp3_finalize", nullptr},
    {"CAJSI_exit", nullptr}, {"CAModule_exit", nullptr}, {"NetDevice_finalize", nullptr},
    {"SysSocketManager_exit", "sockettest"}, {"AVManager_finalize", nullptr}, {"photo_finalize", nullptr},
    {"stock_plugin_uninit", nullptr}, {"appdownload_finalize", nullptr}, {"j2me_finalize", nullptr},
    {"SetTimerManager_finalize", nullptr}, {"Configure_finalize", nullptr}, {"Ime_exit", nullptr},
    {"transport_finalize", nullptr}, {"Watermark_finalize", nullptr}, {"window_manager_stop", nullptr},
    {"window_manager_exit", nullptr}, {"network_ssl_uninit", nullptr}, {"curl_finalize", nullptr},
    {"graphics_font_finalize", nullptr}, {"cairo_finalize", nullptr}, {"graphics_image_finalize", nullptr},
    {"ADStorage_finalize", "devicetest"},
};

std::vector<std::string> expected(const std::vector<Hook> &list, bool switchesOff) {
  std::vector<std::string> names;
  for (const Hook &h : list) {
    if (!(switchesOff && h.switchKey)) names.emplace_back(h.name);
  }
  return names;
}

// ---- Fixture ---------------------------------------------------------------------------

class ControlMainTest : public ControlEnv {
 protected:
  void SetUp() override {
    ControlEnv::SetUp();
    g_box = &box_;
    ControlRegistry_reset();
    installRecorders(std::make_integer_sequence<int, kHookCount>{});
    ControlRegistry *r = ControlRegistry_get();
    // The fake frame manager's windows are no bridge windows: the real bridge stays out.
    for (const char *name : {"BrowserBridge_runTimers", "BrowserBridge_getLoadState", "BrowserBridge_setOption",
                             "BrowserBridge_getOption", "BrowserBridge_getURL", "BrowserBridge_getOpeningURL",
                             "PageWidget_create", "PageWidget_getWindow"}) {
      ControlRegistry_set(name, nullptr);
    }
    r->window_manager_init = nullptr;  // the window module has its own tests; see withWindowManager
    r->FrameManager_new = fakeFrameManagerNew;
    r->FrameManager_delete = fakeFrameManagerDelete;
    r->BrowserBridge_loadURL = fakeLoad;
    r->BrowserBridge_getFrameInfo = fakeFrameInfo;
    r->BrowserBridge_completeURL = fakeComplete;
    r->transport_control = fakeTransportControl;
  }
  void TearDown() override {
    if (thread_.joinable()) {
      tavrix_middleware_exit();
      thread_.join();
    }
    ControlRegistry_reset();
    g_box = nullptr;
    ControlEnv::TearDown();
  }
  void withWindowManager(bool on) {
    ControlRegistry_get()->window_manager_init = on ? fakeWindowManagerInit : nullptr;
  }
  // Runs the middleware on its own thread, `runs` times one after the other (like the box's
  // middleware thread).
  void launch(std::vector<std::string> args = {}, int runs = 1) {
    args_ = std::move(args);
    thread_ = std::thread([this, runs] {
      std::vector<char *> argv;
      for (auto &a : args_) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (int i = 0; i < runs; ++i) {
        const int result = controlMain_initAndRun(static_cast<int>(args_.size()), argv.data());
        std::lock_guard<std::mutex> lock(resultLock_);
        results_.push_back(result);
        resultCv_.notify_all();
      }
    });
  }
  static bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  static bool waitRunning() { return waitFor([] { return ControlMain_getRunState() == CONTROL_RUNNING; }); }
  void stopAll() {
    tavrix_middleware_exit();
    thread_.join();
  }
  std::vector<std::string> hooks() {
    std::lock_guard<std::mutex> lock(box_.m);
    return box_.hooks;
  }
  std::vector<Recorded> events() {
    std::lock_guard<std::mutex> lock(box_.m);
    return box_.events;
  }
  bool waitForEvent(int code, size_t count = 1) {
    return waitFor([&] {
      size_t n = 0;
      for (const Recorded &e : events()) n += e.code == code;
      return n >= count;
    });
  }

  FakeBox box_;
  std::thread thread_;
  std::vector<std::string> args_;
  std::mutex resultLock_;
  std::condition_variable resultCv_;
  std::vector<int> results_;
};

TEST_F(ControlMainTest, HooksRunInTheFourOrdersWithTheirSwitches) {
  struct Case {
    const char *config;
    bool switchesOff;
  } cases[] = {
      {"vodtest = 0\nsoundtest = yes\n", false},  // only "no" leaves a module out
      {"vodtest = NO\nsoundtest = no\nsockettest = No\ndevicetest = no\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    {
      std::lock_guard<std::mutex> lock(box_.m);
      box_.hooks.clear();
    }
    config(c.config);
    withWindowManager(true);
    launch();
    ASSERT_TRUE(waitRunning());
    std::vector<std::string> want = expected(kInit, c.switchesOff);
    for (const auto *list : {&kStart}) {
      auto more = expected(*list, c.switchesOff);
      want.insert(want.end(), more.begin(), more.end());
    }
    EXPECT_EQ(hooks(), want) << "initialise and start orders";
    stopAll();
    for (const auto *list : {&kStop, &kExit}) {
      auto more = expected(*list, c.switchesOff);
      want.insert(want.end(), more.begin(), more.end());
    }
    EXPECT_EQ(hooks(), want) << "stop and finalise orders";
    EXPECT_EQ(ControlMain_getRunState(), CONTROL_STOPPED);
    EXPECT_EQ(ControlMain_getState(), nullptr);
  }
}

TEST_F(ControlMainTest, AbsentModulesAreLoggedAndSkipped) {
  ControlRegistry_reset();  // nothing but the built-in entries
  ControlRegistry_get()->window_manager_init = nullptr;  // as without the window module
  ControlRegistry_get()->stock_plugin_init = nullptr;    // as without the stock viewer
  const BrowserappServices none{};
  Browserapp_setServices(&none);  // no embedding layer and no window system either
  launch();
  ASSERT_TRUE(waitRunning());
  stopAll();
  Browserapp_setServices(nullptr);
  const std::string text = log();
  for (const char *line : {"[MAIN] stock_plugin_init.\n", "[CONTROL] stock_plugin_init: absent",
                           "[CONTROL] window_manager_init: absent",
                           "[BrowserBridge] no \"WebBrowser\" table: browser windows get no views",
                           "[CONTROL] no window manager: the 16 key filters are not installed",
                           "[CONTROL]Watermark_start\n", "[CONTROL]SetTimerManager_stop.\n",
                           "[CONTROL]McEvent_removeKeyFilter[15]\n", "[CONTROL]graphics_image_finalize.\n",
                           "[CONTROL] xmlCleanupParser is left to process exit",
                           "[CONTROL] tavrix_middleware_main end function.\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("[CONTROL] sdk_rdfs_init: absent"), std::string::npos) << "the resource images are built";
}

TEST_F(ControlMainTest, HomePageAndEventPageChoices) {
  struct Case {
    std::vector<std::string> args;
    const char *config;
    std::vector<std::pair<std::string, std::string>> loads;
    const char *logLine;  // expected in the log, or null
  } cases[] = {
      {{"box", "http://start/"}, "homepage = ui://never.htm\n",
       {{"EventFrame", "ui://eventpage.htm"}, {"MainFrame", "http://start/"}}, "[CONTROL] start url=http://start/\n"},
      {{"box"}, "homepage = ui://home.htm\neventpage = ui://ev.htm\n",
       {{"EventFrame", "ui://ev.htm"}, {"MainFrame", "ui://home.htm"}}, nullptr},
      {{}, "eventframe = ui://frame.htm\neventpage = ui://ev.htm\n",
       {{"EventFrame", "ui://frame.htm"}, {"MainFrame", "ui://init.htm"}}, nullptr},
      {{"box", "http://start/"}, "init-optimization = yes\neventframe = x\n", {},
       "[CONTROL][control_load_mainframe]option:yes \n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    {
      std::lock_guard<std::mutex> lock(box_.m);
      box_.loads.clear();
    }
    config(c.config);
    withWindowManager(true);
    launch(c.args);
    ASSERT_TRUE(waitRunning());
    stopAll();
    std::lock_guard<std::mutex> lock(box_.m);
    EXPECT_EQ(box_.loads, c.loads);
    if (c.logLine) {
      EXPECT_NE(log().find(c.logLine), std::string::npos) << c.logLine;
    }
  }
}

std::vector<std::pair<std::string, std::string>> *g_widgets = nullptr;
int recordWidget(int *outId, const char *name, const char *url) {
  g_widgets->emplace_back(name, url);
  *outId = static_cast<int>(g_widgets->size());
  return 1;
}

TEST_F(ControlMainTest, DialogWidgetsFromTheirKeysOrTheBuiltInPages) {
  struct Case {
    const char *config;
    std::vector<std::pair<std::string, std::string>> widgets;
  } cases[] = {
      {"", {{"webAlert", "ui://webalert.htm"}, {"webConfirm", "ui://webconfirm.htm"}, {"webPrompt", "ui://webprompt.htm"}}},
      {"use-alert = Yes\nwebalert = http://ui/a.htm\nwebconfirm =\n",
       {{"webAlert", "http://ui/a.htm"}, {"webPrompt", "ui://webprompt.htm"}}},
      {"use-alert = no\n", {}},
  };
  std::vector<std::pair<std::string, std::string>> widgets;
  g_widgets = &widgets;
  ControlRegistry_get()->PageWidget_create = recordWidget;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    widgets.clear();
    config(c.config);
    withWindowManager(true);
    launch();
    ASSERT_TRUE(waitRunning());
    stopAll();
    EXPECT_EQ(widgets, c.widgets);
  }
  g_widgets = nullptr;
}

TEST_F(ControlMainTest, ExitFromAnotherThreadThenASecondStartOnTheSameThread) {
  withWindowManager(true);
  launch({}, 2);
  ASSERT_TRUE(waitRunning());
  EXPECT_EQ(controlMain_initAndRun(0, nullptr), -1) << "a second start while one runs is refused";
  EXPECT_NE(log().find("[CONTROL] middleware_system is starting, please check porting environment.\n"),
            std::string::npos);
  EXPECT_EQ(tavrix_middleware_exit(), 1);
  EXPECT_NE(log().find("[CONTROL] tavrix_middleware_main end function.\n"), std::string::npos)
      << "exit returns after the teardown";
  {
    std::unique_lock<std::mutex> lock(resultLock_);
    ASSERT_TRUE(resultCv_.wait_for(lock, 30s, [&] { return !results_.empty(); }));
  }
  ASSERT_TRUE(waitRunning()) << "the second start works";
  EXPECT_NE(ControlMain_getState(), nullptr);
  stopAll();
  EXPECT_EQ(results_, (std::vector<int>{0, 0}));
  EXPECT_NE(log().find("[middle] middleware_system_exit current system is exiting, please wait out.\n"),
            std::string::npos);
  // Without a running middleware an exit returns at once and changes nothing.
  middleware_system_exit();
  EXPECT_EQ(ControlMain_getRunState(), CONTROL_STOPPED);
}

// A module hook that makes the SDK log a line of "debug-basesdk-level" 7 (a failed open).
int openMissingFile() {
  McFile_open("/no/such/file", MC_FILE_OPEN_EXISTING, MC_FILE_ACCESS_READ);
  return 0;
}

// Levels raised in config.ini between two runs take effect at the second start, for the
// SDK's own log lines and the event manager's alike (both cache their level per call site).
TEST_F(ControlMainTest, ARestartWithRaisedLevelsPrintsTheNewlyEnabledLines) {
  withWindowManager(true);
  ControlRegistry_set("MiscX_initialize", reinterpret_cast<void *>(&openMissingFile));
  const std::string sdkLine = "[ktx][file]open(/no/such/file,0,1) failed";
  const std::string eventLine = "[MC] McEventLoop_addHandler handlerId = ";
  config("debug-basesdk-level = 1\ndebug-eventManager-level = 1\n");
  launch({}, 2);
  ASSERT_TRUE(waitRunning());
  EXPECT_EQ(log().find(sdkLine), std::string::npos);
  EXPECT_EQ(log().find(eventLine), std::string::npos);

  config("debug-basesdk-level = 7\ndebug-eventManager-level = 7\n");
  EXPECT_EQ(tavrix_middleware_exit(), 1);
  {
    std::unique_lock<std::mutex> lock(resultLock_);
    ASSERT_TRUE(resultCv_.wait_for(lock, 30s, [&] { return !results_.empty(); }));
  }
  ASSERT_TRUE(waitRunning());
  EXPECT_NE(log().find(sdkLine), std::string::npos) << log();
  EXPECT_NE(log().find(eventLine), std::string::npos);
  stopAll();
}

const char *slowSystemInfo(const char *) {
  std::this_thread::sleep_for(300ms);  // start-up is still early: no state record yet
  return "x";
}

TEST_F(ControlMainTest, AnExitDuringStartUpIsHeldUntilTheLoopRuns) {
  withWindowManager(true);
  ControlRegistry_get()->sdk_get_system_info = slowSystemInfo;
  launch();
  ASSERT_TRUE(waitFor([] { return ControlMain_getRunState() == CONTROL_STARTING; }));
  EXPECT_EQ(ControlMain_getState(), nullptr);
  EXPECT_EQ(tavrix_middleware_exit(), 1);
  thread_.join();
  EXPECT_EQ(ControlMain_getRunState(), CONTROL_STOPPED);
  EXPECT_EQ(results_, (std::vector<int>{0}));
  EXPECT_NE(log().find("[main]McEventLoop_run end.\n"), std::string::npos);
}

int g_vodCalls = 0;
uintptr_t g_vodP1 = 0;
int vodCallback(void *, int code, uintptr_t p1, uintptr_t) {
  if (code == 4) {
    ++g_vodCalls;
    g_vodP1 = p1;
  }
  return 0;
}

TEST_F(ControlMainTest, ControlTableSlotsReachTheWindowHandler) {
  withWindowManager(true);
  launch();
  ASSERT_TRUE(waitRunning());
  auto *ops = static_cast<const ControlInterface *>(sdk_getControlOps());
  ASSERT_EQ(ops, ControlInterface_get()) << "registered under \"control\"";

  // Open-URI records: the length word is (length + 20) rounded down to four.
  const std::string fits(4071, 'u'), tooLong(4072, 'u');
  EXPECT_EQ(ops->tavrix_middleware_open_uri(0, fits.c_str()), 0);
  EXPECT_EQ(ops->tavrix_middleware_open_uri(0, tooLong.c_str()), -1);
  EXPECT_EQ(ops->tavrix_middleware_open_uri(0, ""), 0);
  ASSERT_TRUE(waitForEvent(CONTROL_EVENT_OPEN_URI, 2));
  std::vector<Recorded> opened;
  for (const Recorded &e : events()) {
    if (e.code == CONTROL_EVENT_OPEN_URI) opened.push_back(e);
  }
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].length, 4088u);
  EXPECT_EQ(opened[0].payload, fits);
  EXPECT_EQ(opened[1].length, 20u);

  // Page events, with the network notice going to "vod" first.
  SdkModule vod{};
  vod.callback = vodCallback;
  ASSERT_EQ(sdk_registerModule("vod", &vod), 1);
  g_vodCalls = 0;
  EXPECT_NE(ops->ControlEvent_post(CONTROL_EVENT_SYSTEM, 5502, 7), 0);
  EXPECT_EQ(g_vodCalls, 1);
  EXPECT_EQ(g_vodP1, 5502u);
  sdk_unregisterModule("vod");
  SdkModule silentVod{};
  sdk_registerModule("vod", &silentVod);  // no callback: skipped
  EXPECT_NE(ops->ControlEvent_post(CONTROL_EVENT_SYSTEM, 5503, 8), 0);
  sdk_unregisterModule("vod");
  EXPECT_EQ(g_vodCalls, 1);

  // Messages of the porting side become page system events.
  EXPECT_EQ(tavrix_middleware_message_post(1, 2, 7), 0);
  EXPECT_EQ(tavrix_middleware_message_post(3, 9, 7), 0);
  ASSERT_TRUE(waitForEvent(CONTROL_EVENT_SYSTEM, 4));
  std::vector<std::pair<uintptr_t, uintptr_t>> system;
  for (const Recorded &e : events()) {
    if (e.code == CONTROL_EVENT_SYSTEM) system.emplace_back(e.p1, e.p2);
  }
  EXPECT_EQ(system, (std::vector<std::pair<uintptr_t, uintptr_t>>{{5502, 7}, {5503, 8}, {2, 7}, {5780, 9}}));

  // A script post carries its own copy of the text: the poster's buffer may change at once.
  char script[] = "pxPlayerCallback(5202, \"play success\")";
  EXPECT_NE(ops->ControlEvent_post(CONTROL_EVENT_COMMAND, CONTROL_COMMAND_RUN_SCRIPT, reinterpret_cast<uintptr_t>(script)), 0);
  std::memset(script, 'x', sizeof script - 1);
  ASSERT_TRUE(waitForEvent(CONTROL_EVENT_COMMAND_PAYLOAD));
  for (const Recorded &e : events()) {
    if (e.code != CONTROL_EVENT_COMMAND_PAYLOAD) continue;
    EXPECT_EQ(e.p1, static_cast<uintptr_t>(CONTROL_COMMAND_RUN_SCRIPT));
    EXPECT_EQ(e.payload, "pxPlayerCallback(5202, \"play success\")");
  }

  // File-update records.
  EXPECT_NE(ops->ControlEvent_ocFileUpdate(nullptr), 0);
  EXPECT_NE(ops->ControlEvent_ocFileUpdate("abc"), 0);
  ASSERT_TRUE(waitForEvent(CONTROL_EVENT_FILE_UPDATE, 2));
  std::vector<uint32_t> lengths;
  for (const Recorded &e : events()) {
    if (e.code == CONTROL_EVENT_FILE_UPDATE) {
      lengths.push_back(e.length);
      EXPECT_EQ(e.p1, 547u);
    }
  }
  EXPECT_EQ(lengths, (std::vector<uint32_t>{0, 4}));

  // The sixteen key filters deliver input to the window manager's handler.
  ASSERT_NE(ControlMain_getState(), nullptr);
  for (int id : ControlMain_getState()->keyFilters) EXPECT_GT(id, 0);
  EXPECT_EQ(PortingInputNotify(DTX_INPUT_KEYBOARD, 0, 65, 0, 0), 1);
  EXPECT_TRUE(waitForEvent(MC_EVENT_KEY_DOWN));

  // Completing a URL honours the caller's buffer size; frame id 0 is the MainFrame.
  char url[32] = "page.htm";
  EXPECT_EQ(ops->ControlBrowser_completeURL(url, 20, 0), 1);
  EXPECT_STREQ(url, "http://base/page.ht");
  std::strcpy(url, "x.htm");
  EXPECT_EQ(ops->ControlBrowser_completeURL(url, sizeof url, 22), 1);
  EXPECT_EQ(ops->ControlBrowser_completeURL(url, sizeof url, 99), 0);
  {
    std::lock_guard<std::mutex> lock(box_.m);
    EXPECT_EQ(box_.completes,
              (std::vector<std::pair<std::string, int>>{{"MainFrame", 20}, {"EventFrame", sizeof url}}));
  }

  // Proxy credentials are used but never logged.
  EXPECT_EQ(ops->ControlBrowser_SetOption("proxy-info", "http://user:s3cret@proxy:8080"), 1);
  EXPECT_EQ(log().find("s3cret"), std::string::npos);
  EXPECT_NE(log().find("[ControlBrowser_SetOption] proxy-info http://<hidden>@proxy:8080"), std::string::npos);
  {
    std::lock_guard<std::mutex> lock(box_.m);
    EXPECT_EQ(box_.transportValues, (std::vector<std::string>{"16389:http://user:s3cret@proxy:8080"}));
  }
  stopAll();
}

// A VOD player event through the real control module: refused while "control" is not
// registered, then posted as control message 32774 to the window manager's handler.
TEST_F(ControlMainTest, VodPlayerEventsReachTheWindowHandlerThroughControl) {
  EXPECT_EQ(ControlRegistry_get()->bridge_vod_clearCache, &brellian_vod_clear_cache) << "the cache clear is wired";
  vod_porting_release();
  EXPECT_EQ(TavrixEventQueue_post(257, 5205, 0), -1) << "no \"control\" yet";
  withWindowManager(true);
  launch();
  ASSERT_TRUE(waitRunning());
  EXPECT_NE(TavrixEventQueue_post(257, 5205, 0), -1);
  ASSERT_TRUE(waitForEvent(VOD_PAGE_EVENT));
  std::vector<std::pair<uintptr_t, uintptr_t>> posted;
  for (const Recorded &e : events()) {
    if (e.code == VOD_PAGE_EVENT) posted.emplace_back(e.p1, e.p2);
  }
  EXPECT_EQ(posted, (std::vector<std::pair<uintptr_t, uintptr_t>>{{5205, 0}}));
  stopAll();
  vod_porting_release();
}

// The CA module's own hooks in the control orders: "ca" is there once the middleware runs, its
// page events reach the window handler through "control" slot 1, and the exit takes it away.
TEST_F(ControlMainTest, TheCaModuleComesAndGoesWithTheMiddleware) {
  ControlRegistry builtin{};
  ControlRegistry_builtin(&builtin);
  ControlRegistry *r = ControlRegistry_get();
  ASSERT_NE(builtin.CAModule_initialize, nullptr);
  r->CAModule_initialize = builtin.CAModule_initialize;
  r->CAModule_start = builtin.CAModule_start;
  r->CAModule_exit = builtin.CAModule_exit;
  withWindowManager(true);
  launch({}, 2);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    ASSERT_TRUE(waitRunning());
    void *table = nullptr;
    ASSERT_EQ(sdk_queryModule("ca", &table), 1);
    EXPECT_EQ(table, &g_caManagerApi);
    const size_t before = events().size();
    EXPECT_NE(camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CARD_IN, 0), 0u);
    ASSERT_TRUE(waitFor([&] {
      const std::vector<Recorded> all = events();
      for (size_t i = before; i < all.size(); ++i)
        if (all[i].code == CA_SYSTEM_EVENT_TYPE && all[i].p1 == 5300 && all[i].p2 == 0) return true;
      return false;
    }));
    tavrix_middleware_exit();
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> lock(resultLock_);
      return results_.size() == static_cast<size_t>(run + 1);
    }));
  }
  thread_.join();
  EXPECT_EQ(camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CARD_IN, 0), 0u) << "control forgotten";
  const std::string text = log();
  size_t at = 0;
  for (int run = 0; run < 2; ++run) {
    for (const char *line : {"[MODCA][SRVCHANGE][ModuleCA_new]begin.", "[MODCA][SRVCHANGE][tavrix_cam_start] begin",
                             "[MODCA][SRVCHANGE][tavrix_cam_start] end", "[MODCA][SRVCHANGE][tavrix_cam_stop] begin",
                             "[MODCA][SRVCHANGE][tavrix_cam_stop] end", "[MODCA][SRVCHANGE][ModuleCA_delete]end."}) {
      at = text.find(line, at);
      ASSERT_NE(at, std::string::npos) << line;
    }
  }
  EXPECT_EQ(text.find("CAManager handle NULL!"), std::string::npos);
}

// The upgrade loader's hooks in the control orders: "loader" is there while the middleware
// runs, its page events reach the window handler through "control" slot 1 as system events,
// and the exit takes the table and the control road away.
TEST_F(ControlMainTest, TheLoaderComesAndGoesWithTheMiddleware) {
  ControlRegistry builtin{};
  ControlRegistry_builtin(&builtin);
  ControlRegistry *r = ControlRegistry_get();
  ASSERT_EQ(builtin.Loader_initialize, &Loader_initialize);
  r->Loader_initialize = builtin.Loader_initialize;
  r->Loader_start = builtin.Loader_start;
  r->Loader_exit = builtin.Loader_exit;
  withWindowManager(true);
  launch({}, 2);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    ASSERT_TRUE(waitRunning());
    EXPECT_EQ(sdk_getModuleOps("loader"), Loader_getApi());
    const size_t before = events().size();
    EXPECT_GE(Loader_postEvent(LOADER_EVENT_GROUP, UVO_DVB_UPGRADE_NONE, 0), 0);
    ASSERT_TRUE(waitFor([&] {
      const std::vector<Recorded> all = events();
      for (size_t i = before; i < all.size(); ++i)
        if (all[i].code == 0x8006 && all[i].p1 == UVO_DVB_UPGRADE_NONE && all[i].p2 == 0) return true;
      return false;
    }));
    tavrix_middleware_exit();
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> lock(resultLock_);
      return results_.size() == static_cast<size_t>(run + 1);
    }));
  }
  thread_.join();
  EXPECT_EQ(sdk_getModuleOps("loader"), nullptr);
  EXPECT_EQ(Loader_postEvent(LOADER_EVENT_GROUP, UVO_DVB_UPGRADE_NONE, 0), -1) << "control forgotten";
}

// The Java engine's hooks put the MIDlet plug-in in the plug-in registry for the middleware's
// run and take it out at its end.
TEST_F(ControlMainTest, TheMidletPlugInIsRegisteredForTheMiddlewaresRun) {
  ControlRegistry builtin{};
  ControlRegistry_builtin(&builtin);
  ControlRegistry *r = ControlRegistry_get();
  ASSERT_EQ(builtin.j2me_initialize, &j2me_initialize);
  r->j2me_initialize = builtin.j2me_initialize;
  r->j2me_finalize = builtin.j2me_finalize;
  auto registered = [] {
    const SdkNpPluginEntry *entries = nullptr;
    const int n = sdk_npplugin_getEntries(&entries);
    for (int i = 0; i < n && entries; ++i)
      if (entries[i].NP_GetMIMEDescription == &midlet_plugin_getMimeDescription) return true;
    return false;
  };
  withWindowManager(true);
  launch();
  ASSERT_TRUE(waitRunning());
  EXPECT_TRUE(registered());
  tavrix_middleware_exit();
  thread_.join();
  EXPECT_FALSE(registered());
}

TEST_F(ControlMainTest, WithoutAWindowManagerPostsFindNoHandlerAndNoFilterIsInstalled) {
  withWindowManager(false);
  launch();
  ASSERT_TRUE(waitRunning());
  ASSERT_NE(ControlMain_getState(), nullptr);
  for (int id : ControlMain_getState()->keyFilters) EXPECT_EQ(id, 0);
  SdkModule vod{};
  vod.callback = vodCallback;
  sdk_registerModule("vod", &vod);
  g_vodCalls = 0;
  EXPECT_EQ(ControlEvent_post(CONTROL_EVENT_SYSTEM, 5502, 1), 0) << "nothing to post to";
  EXPECT_EQ(g_vodCalls, 1) << "the VOD stack still hears of the network";
  sdk_unregisterModule("vod");
  int result = -5;
  EXPECT_EQ(ControlEvent_send(1, 2, 3, &result), 0);
  EXPECT_EQ(result, 0);
  stopAll();
}

TEST_F(ControlMainTest, HandlerCodes) {
  const std::string longUrl(300, 'r');
  EXPECT_EQ(ControlMain_handler(0, CONTROL_MSG_RENDERING_URL, reinterpret_cast<uintptr_t>(longUrl.c_str()), 0), 1);
  EXPECT_EQ(std::string(ControlBrowser_getRenderingUrl()), longUrl.substr(0, 255));
  EXPECT_EQ(ControlMain_handler(0, CONTROL_MSG_RENDERING_URL, 0, 0), -1);
  EXPECT_EQ(ControlMain_handler(0, CONTROL_MSG_POST, 0, 0), -1);
  EXPECT_EQ(ControlMain_handler(0, 77, 0, 0), -1);
  EXPECT_EQ(ControlMain_handler(0, CONTROL_MSG_RUN_STATE, CONTROL_RUNNING, 0), -1);
  EXPECT_EQ(ControlMain_getRunState(), CONTROL_STOPPED) << "a stopped middleware stays stopped";
  EXPECT_EQ(ControlMain_exit(), 0) << "no state: nothing to do";
  EXPECT_EQ(ControlMain_exit(), 0);
}

TEST(ControlTranslate, MessagesBecomeSystemEvents) {
  struct Case {
    int type, wParam, lParam, p1, p2;
  } cases[] = {
      {1, 0, 9, 5783, 1},  {1, 1, 9, 5783, 2},  {1, 10, 9, 5783, 3}, {1, 15, 9, 5250, 9}, {1, 19, 9, 5251, 1},
      {1, 20, 9, 5251, 2}, {1, 22, 9, 5252, 9}, {1, 25, 9, 5784, 9}, {1, 2, 7, 2, 7},     {2, 4, 9, 5940, 9},
      {3, 9, 7, 5780, 9},  {8, 4, 5, 4, 5},
  };
  for (const auto &c : cases) {
    int code = 0, p1 = 0, p2 = 0;
    tavrix_middleware_translate_message(c.type, c.wParam, c.lParam, &code, &p1, &p2);
    EXPECT_EQ(code, CONTROL_EVENT_SYSTEM);
    EXPECT_EQ(p1, c.p1) << c.type << "/" << c.wParam;
    EXPECT_EQ(p2, c.p2) << c.type << "/" << c.wParam;
  }
  EXPECT_EQ(tavrix_middleware_message_post(1, 2, 7), -1) << "no frame manager: nothing posted";
}

TEST(ControlRedact, OptionValuesThatMayHoldSecrets) {
  struct Case {
    const char *name, *value, *shown;
  } cases[] = {
      {"proxy-info", "http://u:p@host:3128", "http://<hidden>@host:3128"},
      {"PROXY-INFO", "u:p@host:3128", "<hidden>@host:3128"},
      {"proxy-info", "host:3128", "host:3128"},
      {"http-password", "abc", "<hidden>"},
      {"auth-token", "abc", "<hidden>"},
      {"page-cache-maxsize", "123", "123"},
  };
  for (const auto &c : cases) {
    char out[128];
    ControlBrowser_redactOption(c.name, c.value, out, sizeof out);
    EXPECT_STREQ(out, c.shown) << c.name;
  }
}

}  // namespace
