// The life of the middleware on its thread: start-up in a fixed order, loop 1, and the stop
// and finalise orders of every module.
#include "control_main.h"

#include "control_interface.h"
#include "control_internal.h"
#include "control_registry.h"
#include "control_selftest.h"
#include "jsbridge.h"
#include "mc_event.h"
#include "mc_mem.h"
#include "mc_thread.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

// The porting system item that takes the process-end hook.
constexpr int kSystemProcessEnd = 212;

std::atomic<int> g_runState{CONTROL_STOPPED};
std::atomic<ControlMainState *> g_state{nullptr};
// True from the entry of a start-up that was not refused until its loop is about to run (or
// start-up was abandoned): an exit request waits while it is set and the state is starting.
std::atomic<bool> g_startupActive{false};
// Counts the runs whose teardown has finished: an exit waits for its run's count to move, so it
// cannot miss the end of that run when the next start follows at once.
std::atomic<unsigned> g_runsFinished{0};
thread_local bool t_onMiddlewareThread = false;

// An exit request waits for the middleware thread's state to move by looking again every few
// milliseconds: the stop that follows a signal or a page's exit then goes on as soon as the
// state has moved, not up to a tenth of a second later at each of its waits.
constexpr int kExitPollMs = 5;
template <typename Pred>
void sleepWhile(Pred holds) {
  while (holds()) McThread_sleep(kExitPollMs);
}

#define MEM_CHECKPOINT()                                     \
  do {                                                       \
    if (sdk_debug_printMemOn()) McMem_report(__FILE__, __func__, __LINE__); \
  } while (0)

uint32_t nowMs() { return static_cast<uint32_t>(sdk_time_getMs()); }

// "memtest" checkpoints: the thread stops at the named point for good.
void memtestCheckpoint(const char *name) {
  const char *value = sdk_ini_getString("memtest");
  if (!value || strcasecmp(value, name) != 0) return;
  CTRL_LOG(7, "[CONTROL] memtest checkpoint %s: the middleware thread stops here\n", name);
  for (;;) McThread_sleep(1000);
}

enum Switch { kAlways, kVodTest, kSoundTest, kSocketTest, kDeviceTest };

bool switchedOff(Switch sw) {
  switch (sw) {
    case kVodTest: return control_switchOff("vodtest");
    case kSoundTest: return control_switchOff("soundtest");
    case kSocketTest: return control_switchOff("sockettest");
    case kDeviceTest: return control_switchOff("devicetest");
    case kAlways: break;
  }
  return false;
}

ControlHookFn hookByName(const char *name) {
  return reinterpret_cast<ControlHookFn>(ControlRegistry_find(name));
}

// A row of the initialise, start and stop lists: a hook with its log lines, or a checkpoint.
struct Step {
  const char *hook;        // registry name; null for a checkpoint
  const char *before;      // logged before the call; null: no line
  const char *after;       // logged after the call; null: no line
  Switch sw;
  const char *checkpoint;  // "memtest" name of a checkpoint row
};

void runStep(const Step &s, bool memReport) {
  if (!s.hook) {
    memtestCheckpoint(s.checkpoint);
    return;
  }
  if (switchedOff(s.sw)) {
    CTRL_LOG(7, "[CONTROL] %s left out by its test switch\n", s.hook);
    return;
  }
  if (s.before) CTRL_LOG(7, "%s", s.before);
  if (ControlHookFn fn = hookByName(s.hook)) {
    fn();
  } else {
    control_logAbsent(s.hook);
  }
  if (s.after) CTRL_LOG(7, "%s", s.after);
  if (memReport) MEM_CHECKPOINT();
}

// Initialise hooks, in this order.
constexpr Step kInitList[] = {
    {"Configure_initialize", "[MAIN] Configure_initialize.\n", nullptr, kAlways, nullptr},
    {"ADStorage_initialize", nullptr, nullptr, kAlways, nullptr},
    {"SetTimerManager_initialize", nullptr, "[CONTROL]SetTimerManager_initialize.\n", kAlways, nullptr},
    {"AVManager_initialize", "[MAIN] AVManager_initialize.\n", nullptr, kAlways, nullptr},
    {"transport_initialize", "[MAIN] transport_initialize .\n", nullptr, kAlways, nullptr},
    {"MiscX_initialize", "[MAIN] MiscX_initialize.\n", nullptr, kAlways, nullptr},
    {"MessageManager_initialize", "[MAIN] MessageManager_initialize.\n", nullptr, kAlways, nullptr},
    {"Volume_initialize", "[MAIN] Volume_initialize.\n", nullptr, kAlways, nullptr},
    {"Dazuvuriv_initialize", "[MAIN] Dazuvuriv_initialize.\n", nullptr, kAlways, nullptr},
    {"Standby_initialize", "[MAIN] Standby_initialize.\n", nullptr, kAlways, nullptr},
    {"HttpDownload_initialize", nullptr, nullptr, kAlways, nullptr},
    {"Loader_initialize", nullptr, nullptr, kAlways, nullptr},
    {"brellian_vod_init", "[MAIN] brellian_vod_init begin.\n", "[MAIN] brellian_vod_init end.\n", kVodTest, nullptr},
    {"DVBJSI_initialize", "[MAIN] DVBJSI_initialize.\n", nullptr, kAlways, nullptr},
    {"TTS_initialize", "[MAIN] TTS_initialize.\n", nullptr, kAlways, nullptr},
    {"ASR_initialize", "[MAIN] ASR_initialize.\n", nullptr, kAlways, nullptr},
    {"brellian_mp3_init", "[MAIN] brellian_mp3_init.\n", "[MAIN] brellian_mp3_init .\n", kAlways, nullptr},
    {"CAJSI_initialize", "[MAIN] CAJSI_initialize.\n", nullptr, kAlways, nullptr},
    {"CAModule_initialize", nullptr, nullptr, kAlways, nullptr},
    {"NetDevice_initialize", "[MAIN] NetDevice_initialize.\n", nullptr, kAlways, nullptr},
    {"curl_initialize", "[MAIN] curl_initialize.\n", nullptr, kAlways, nullptr},
    {"network_ssl_init", "[MAIN] network_ssl_init start.\n", "[MAIN] network_ssl_init end.\n", kAlways, nullptr},
    {"CommonJSI_initialize", "[MAIN] CommonJSI_initialize.\n", nullptr, kAlways, nullptr},
    {"Soundeffect_initialize", "[MAIN] Soundeffect_initialize.\n", nullptr, kSoundTest, nullptr},
    {nullptr, nullptr, nullptr, kAlways, "test2"},
    {"SysSocketManager_init", "[MAIN] SysSocketManager_init.\n", nullptr, kSocketTest, nullptr},
    {"Ime_initialize", nullptr, nullptr, kAlways, nullptr},
    {"j2me_initialize", "[MAIN] j2me_initialize.\n", nullptr, kAlways, nullptr},
    {"photo_initialize", "[MAIN] photo_initialize.\n", nullptr, kAlways, nullptr},
    {"Watermark_initialize", "[MAIN] Watermark_initialize.\n", nullptr, kAlways, nullptr},
    {"appdownload_initialize", "[MAIN] appdownload_initialize.\n", nullptr, kAlways, nullptr},
    {"stock_plugin_init", "[MAIN] stock_plugin_init.\n", nullptr, kAlways, nullptr},
    {"StorageManager_reset", "[MAIN] StorageManager_reset.\n", nullptr, kAlways, nullptr},
};

// Start hooks, in this order (there are none for fonts, the frame manager, focus, the photo
// viewer, application download, the socket manager, curl or MP3).
constexpr Step kStartList[] = {
    {"Configure_start", "[CONTROL]Configure_start.\n", nullptr, kAlways, nullptr},
    {"graphics_image_start", "[CONTROL]graphics_image_start.\n", nullptr, kAlways, nullptr},
    {"SetTimerManager_start", "[CONTROL]SetTimerManager_start.\n", nullptr, kAlways, nullptr},
    {"Ime_start", "[CONTROL]Ime_start.\n", nullptr, kAlways, nullptr},
    {"CommonJSI_start", "[CONTROL]CommonJSI_start.\n", nullptr, kAlways, nullptr},
    {"CAJSI_start", "[CONTROL]CAJSI_start.\n", nullptr, kAlways, nullptr},
    {"brellian_vod_start", "[CONTROL]brellian_vod_start.\n", nullptr, kVodTest, nullptr},
    {"DVBJSI_start", "[CONTROL]DVBJSI_start\n", nullptr, kAlways, nullptr},
    {"McTransport_start", "[CONTROL]McTransport_start\n", nullptr, kAlways, nullptr},
    {"transport_start", "[CONTROL]transport_start\n", nullptr, kAlways, nullptr},
    {"AVManager_start", "[CONTROL]AVManager_start0\n", nullptr, kAlways, nullptr},
    {nullptr, nullptr, nullptr, kAlways, "test3"},
    {"CAModule_start", "[CONTROL]brellian_ca_start\n", nullptr, kAlways, nullptr},
    {"ADStorage_start", "[CONTROL]ADStorage_start\n", nullptr, kDeviceTest, nullptr},
    {"NetDevice_start", "[CONTROL]NetDevice_start\n", nullptr, kAlways, nullptr},
    {"network_ssl_start", "[CONTROL]network_ssl_start\n", nullptr, kAlways, nullptr},
    {"MiscX_start", "[CONTROL]MiscX_start\n", nullptr, kAlways, nullptr},
    {"MessageManager_start", "[CONTROL]MessageManager_start\n", nullptr, kAlways, nullptr},
    {"Volume_start", "[CONTROL]Volume_start\n", nullptr, kAlways, nullptr},
    {"Dazuvuriv_start", "[CONTROL]Dazuvuriv_start\n", nullptr, kAlways, nullptr},
    {"Standby_start", "[CONTROL]Standby_start\n", nullptr, kAlways, nullptr},
    {"HttpDownload_start", "[CONTROL]HttpDownload_start\n", nullptr, kAlways, nullptr},
    {"Loader_start", "[CONTROL]brellian_loader_start\n", nullptr, kAlways, nullptr},
    {"TTS_start", "[CONTROL]TTS_start\n", nullptr, kAlways, nullptr},
    {"ASR_start", "[CONTROL]ASR_start\n", nullptr, kAlways, nullptr},
    {"Soundeffect_start", "[CONTROL]Soundeffect_start\n", nullptr, kSoundTest, nullptr},
    {"cairo_start", "[CONTROL]cairo_start\n", nullptr, kAlways, nullptr},
    {"j2me_start", "[CONTROL]j2me_start\n", nullptr, kAlways, nullptr},
    {"stock_plugin_start", "[CONTROL]stock_plugin_start\n", nullptr, kAlways, nullptr},
    {"Watermark_start", "[CONTROL]Watermark_start\n", nullptr, kAlways, nullptr},
};

// Stop hooks, in this order (after the event servers stop delivering input and timers).
constexpr Step kStopList[] = {
    {"sdk_timer_stop", "[CONTROL]sdk_timer_stop.\n", nullptr, kAlways, nullptr},
    {"McTransport_stop", "[CONTROL]McTransport_stop.\n", nullptr, kAlways, nullptr},
    {"CommonJSI_stop", "[CONTROL]CommonJSI_stop.\n", nullptr, kAlways, nullptr},
    {"TTS_stop", "[CONTROL]TTS_stop.\n", nullptr, kAlways, nullptr},
    {"ASR_stop", "[CONTROL]ASR_stop.\n", nullptr, kAlways, nullptr},
    {"j2me_stop", "[CONTROL]j2me_stop.\n", nullptr, kAlways, nullptr},
    {"CAJSI_stop", "[CONTROL]CAJSI_stop.\n", nullptr, kAlways, nullptr},
    {"DVBJSI_stop", "[CONTROL]DVBJSI_stop.\n", nullptr, kAlways, nullptr},
    {"transport_stop", "[CONTROL]transport_stop.\n", nullptr, kAlways, nullptr},
    {"network_ssl_stop", "[CONTROL]network_ssl_stop.\n", nullptr, kAlways, nullptr},
    {"stock_plugin_stop", "[CONTROL]stock_plugin_stop.\n", nullptr, kAlways, nullptr},
    {"cairo_stop", "[CONTROL]cairo_stop.\n", nullptr, kAlways, nullptr},
    {"MiscX_stop", "[CONTROL]MiscX_stop.\n", nullptr, kAlways, nullptr},
    {"MessageManager_stop", "[CONTROL]MessageManager_stop.\n", nullptr, kAlways, nullptr},
    {"Volume_stop", "[CONTROL]Volume_stop.\n", nullptr, kAlways, nullptr},
    {"Dazuvuriv_stop", "[CONTROL]Dazuvuriv_stop.\n", nullptr, kAlways, nullptr},
    {"Standby_stop", "[CONTROL]Standby_stop.\n", nullptr, kAlways, nullptr},
    {"HttpDownload_stop", "[CONTROL]HttpDownload_stop.\n", nullptr, kAlways, nullptr},
    {"Ime_stop", "[CONTROL]Ime_stop.\n", nullptr, kAlways, nullptr},
    {"Soundeffect_stop", "[CONTROL]Soundeffect_stop.\n", nullptr, kSoundTest, nullptr},
    {"Watermark_stop", "[CONTROL]Watermark_stop.\n", nullptr, kAlways, nullptr},
    {"graphics_image_stop", "[CONTROL]graphics_image_stop.\n", nullptr, kAlways, nullptr},
    {"SetTimerManager_stop", "[CONTROL]SetTimerManager_stop.\n", nullptr, kAlways, nullptr},
};

// Finalise steps, in this order. Most are module hooks; the others are control's own steps.
enum ExitKind { kHook, kFrameManagerDelete, kKeyFilters, kUnregister, kModBridge, kXmlCleanup, kDetach };
struct ExitStep {
  ExitKind kind;
  const char *hook;  // registry name of a hook
  const char *name;  // the name in its log line
  Switch sw;
};
constexpr ExitStep kExitList[] = {
    {kHook, "brellian_vod_uninit", "brellian_vod_uninit", kVodTest},
    {kFrameManagerDelete, nullptr, "FrameManager_delete", kAlways},
    {kHook, "CommonJSI_finalize", "CommonJSI_finalize", kAlways},
    {kHook, "TTS_finalize", "TTS_finalize", kAlways},
    {kHook, "ASR_finalize", "ASR_finalize", kAlways},
    {kHook, "MiscX_finalize", "MiscX_finalize", kAlways},
    {kHook, "MessageManager_finalize", "MessageManager_finalize", kAlways},
    {kHook, "Volume_finalize", "Volume_finalize", kAlways},
    {kHook, "Dazuvuriv_finalize", "Dazuvuriv_finalize", kAlways},
    {kHook, "Standby_finalize", "Standby_finalize", kAlways},
    {kHook, "HttpDownload_finalize", "HttpDownload_finalize", kAlways},
    {kHook, "Loader_exit", "brellian_loader_finalize", kAlways},
    {kHook, "DVBJSI_exit", "DVBJSI_finalize", kAlways},
    {kHook, "Focus_exit", "Focus_exit", kAlways},
    {kHook, "Soundeffect_finalize", "Soundeffect_finalize", kSoundTest},
    {kHook, "brellian_mp3_finalize", "brellian_mp3_finalize", kAlways},
    {kHook, "CAJSI_exit", "CAJSI_finalize", kAlways},
    {kHook, "CAModule_exit", "brellian_ca_finalize", kAlways},
    {kHook, "NetDevice_finalize", "NetDevice_finalize", kAlways},
    {kHook, "SysSocketManager_exit", "SysSocketManager_exit", kSocketTest},
    {kHook, "AVManager_finalize", "AVManager_finalize", kAlways},
    {kHook, "photo_finalize", "photo_finalize", kAlways},
    {kHook, "stock_plugin_uninit", "stock_plugin_uninit", kAlways},
    {kHook, "appdownload_finalize", "appdownload_finalize", kAlways},
    {kHook, "j2me_finalize", "j2me_finalize", kAlways},
    {kHook, "SetTimerManager_finalize", "SetTimerManager_finalize", kAlways},
    {kHook, "Configure_finalize", "Configure_finalize", kAlways},
    {kHook, "Ime_exit", "Ime_finalize", kAlways},
    {kHook, "transport_finalize", "transport_finalize", kAlways},
    {kHook, "Watermark_finalize", "Watermark_finalize", kAlways},
    {kHook, "window_manager_stop", "window_manager_stop", kAlways},
    {kKeyFilters, nullptr, "McEvent_removeKeyFilter", kAlways},
    {kHook, "window_manager_exit", "window_manager_exit", kAlways},
    {kHook, "network_ssl_uninit", "network_ssl_uninit", kAlways},
    {kHook, "curl_finalize", "curl_finalize", kAlways},
    {kHook, "graphics_font_finalize", "graphics_font_finalize", kAlways},
    {kHook, "cairo_finalize", "cairo_finalize", kAlways},
    {kHook, "graphics_image_finalize", "graphics_image_finalize", kAlways},
    {kUnregister, nullptr, "sdk_unregisterModule", kAlways},
    {kModBridge, nullptr, "sdk_modBridge_finalize", kAlways},
    {kXmlCleanup, nullptr, "xmlCleanupParser", kAlways},
    {kHook, "ADStorage_finalize", "ADStorage_finalize", kDeviceTest},
    {kDetach, nullptr, "McEventLoop_detachThread", kAlways},
};

void runExitStep(const ExitStep &s, ControlMainState *state) {
  if (switchedOff(s.sw)) {
    CTRL_LOG(7, "[CONTROL] %s left out by its test switch\n", s.name);
    return;
  }
  if (s.kind == kHook && !std::strcmp(s.hook, "graphics_image_finalize")) {
    CTRL_LOG(7, "[CONTROL]graphics_image_finalize.\n");
  } else if (s.kind != kKeyFilters) {
    CTRL_LOG(7, "[CONTROL]%s tm = %u ms\n", s.name, nowMs());
  }
  switch (s.kind) {
    case kHook:
      if (ControlHookFn fn = hookByName(s.hook)) {
        fn();
      } else {
        control_logAbsent(s.hook);
      }
      break;
    case kFrameManagerDelete:
      if (auto del = ControlRegistry_get()->FrameManager_delete) {
        if (state->frameManager) del(state->frameManager);
      } else {
        control_logAbsent("FrameManager_delete");
      }
      state->frameManager = nullptr;
      break;
    case kKeyFilters:
      for (int i = 0; i < CONTROL_KEY_FILTERS; ++i) {
        CTRL_LOG(7, "[CONTROL]McEvent_removeKeyFilter[%d]\n", i);
        if (state->keyFilters[i] > 0) McEvent_removeKeyFilter(state->keyFilters[i]);
        state->keyFilters[i] = 0;
      }
      break;
    case kUnregister:
      sdk_unregisterModule("control");
      break;
    case kModBridge:
      sdk_modBridge_finalize();
      break;
    case kXmlCleanup:
      // The browser engine shares libxml2 and survives a middleware restart: the parser is
      // cleaned up once, at process exit (ControlMain_processExit).
      CTRL_LOG(7, "[CONTROL] xmlCleanupParser is left to process exit\n");
      break;
    case kDetach:
      McEventLoop_detachThread();
      break;
  }
}

void printBanner() {
  static const char *const kBanner[] = {
      "\n",
      "+------------------------------------------------------------+\n",
      "|                                                            |\n",
      "|                                                            |\n",
      "|                                                            |\n",
      "|                                                            |\n",
      "|      Welcome to Tavrix 3.0 Brellian Middleware System      |\n",
      "|                                                            |\n",
      "|                                                            |\n",
      "|                                                            |\n",
      "|                                                            |\n",
      "|                                                            |\n",
      "+------------------------------------------------------------+\n",
      "\n",
  };
  for (const char *line : kBanner) CTRL_LOG(7, "%s", line);
}

bool loading(void *window) {
  auto state = ControlRegistry_get()->BrowserBridge_getLoadState;
  return window && state && (state(window) & 1);
}

void runTimersOn(void *window) {
  auto run = ControlRegistry_get()->BrowserBridge_runTimers;
  if (window && run) run(window);
}

int moduleCallback(void *instance, int code, uintptr_t p1, uintptr_t p2) {
  return ControlMain_handler(reinterpret_cast<uintptr_t>(instance), code, p1, p2);
}

// After each start-up step until the first page is asked for: the engine's own start (its web
// and network processes getting ready) goes on from where the step left it, so it runs under
// the middleware's steps instead of after them. The steps keep their order; nothing of them
// waits for the engine.
void letEngineGoOn() {
  if (auto serve = ControlRegistry_get()->WebEngine_serveStartup) serve();
}

// The services under the event manager's loop, in their order: the event manager, the sound
// mixer, the graphics layer, the transport service. None of them needs the engine or this
// thread, and the engine's start needs none of them. `between` runs after each but the last.
void initializeServices(void (*between)()) {
  event_manager_initialize(sdk_printf, sdk_time_getMs, sdk_ini_getString);
  sdk_logBootStage("event manager initialised");
  if (between) between();
  CONTROL_CALL0(McWave_initialize);
  sdk_logBootStage("sound mixer service up");
  if (between) between();
  CONTROL_CALL0(McGraphics_initialize);
  sdk_logBootStage("graphics layer up");
  if (between) between();
  CONTROL_CALL0(McTransport_initialize);
  sdk_logBootStage("transport service up");
}

// The services' start on a thread of its own, beside the engine's preparation on this one.
struct ServicesStart {
  McThread thread = nullptr;
  std::atomic<bool> done{false};
};

void initializeServicesThere(void *arg) {
  auto *start = static_cast<ServicesStart *>(arg);
  initializeServices(nullptr);
  start->done.store(true, std::memory_order_release);
}

int servicesStarting(void *arg) {
  return static_cast<ServicesStart *>(arg)->done.load(std::memory_order_acquire) ? 0 : 1;
}

// Start-up steps 9 to 22 and the teardown: everything after the self tests.
void runMiddleware(int argc, char **argv) {
  ktx_rt_init();
  // The engine comes first: the toolkit and the web context on this thread (before any
  // script-engine call), and MainFrame's engine view, whose web process starts then. Nothing
  // else runs meanwhile: the page's whole road waits for that process. Then the services come
  // up on a start-up thread while this thread serves the engine's start (the web process
  // launching, reaching its extension and making its pages): the two go on side by side
  // instead of by turns, and meet before loop 1 starts. Without a thread the services come up
  // here, the engine's start served between their steps.
  if (auto prepare = ControlRegistry_get()->WebEngine_prepare; prepare && prepare() == 0) {
    sdk_logBootStage("engine prepared (toolkit and web context)");
    if (auto frames = ControlRegistry_get()->WebBrowser_prepareFrames) frames();
    sdk_logBootStage("MainFrame's web process started");
  }
  ServicesStart services;
  if (ControlRegistry_get()->WebEngine_serveStartupWhile)
    services.thread = McThread_create("control_services", 0, 0, initializeServicesThere, &services);
  if (services.thread) {
    // An engine not prepared on this thread has nothing to serve: the services are waited for.
    ControlRegistry_get()->WebEngine_serveStartupWhile(servicesStarting, &services);
    McThread_join(services.thread, -1);
    McThread_destroy(services.thread);
  } else {
    letEngineGoOn();
    initializeServices(letEngineGoOn);
  }
  letEngineGoOn();
  if (event_manager_start() != 0) CTRL_LOG(1, "[CONTROL] event_manager_start failed\n");
  sdk_logBootStage("event manager started (loop 1)");
  letEngineGoOn();
  MEM_CHECKPOINT();
  control_surface_test();

  // The engine takes this thread (and loop 1) before any script-engine call of the modules.
  if (auto start = ControlRegistry_get()->WebEngine_start; start && start() != 0)
    CTRL_LOG(1, "[CONTROL] the browser engine did not start\n");
  sdk_logBootStage("engine started on loop 1");
  letEngineGoOn();

  sdk_modBridge_initialize();
  CONTROL_CALL0(sdk_rdfs_init);
  CONTROL_CALL0(sdk_ffs_init);
  CONTROL_CALL0(sdk_timer_init);
  CONTROL_CALL0(sdk_npplugin_init);
  MEM_CHECKPOINT();

  ControlMain_init(argc, argv);
  sdk_logBootStage("module initialise hooks done");
  letEngineGoOn();
  mem_gather_report(2);
  // A boot picture kept in storage shows while the modules start and the pages load.
  tavrix_middleware_show_bootlogo();
  CTRL_LOG(20, "[application][control] control main start \n");
  ControlMain_start();
  sdk_logBootStage("module start hooks done");
  letEngineGoOn();

  memtestCheckpoint("test4");
  CTRL_LOG(20, "[application][control] load event page \n");
  control_load_eventframe();
  control_download_test();

  const char *optimization = sdk_ini_getString("init-optimization");
  CTRL_LOG(7, "[CONTROL][control_load_mainframe]option:%s \n", optimization ? optimization : "");
  if (!optimization || (optimization[0] != 'Y' && optimization[0] != 'y')) {
    std::string home;
    const bool given = argc == 2 && argv && argv[1];
    if (given) home = argv[1];
    control_load_mainframe(given ? home.c_str() : nullptr);
    sdk_logBootStage("home page asked for in MainFrame");
  }
  CTRL_LOG(7, "[main]control_load_pagewidget.\n");
  control_load_pagewidget();
  sdk_logBootStage("dialog widgets made");

  const int maxKiB = sdk_ini_getInt("middleware-memory-max-size");
  if (maxKiB > 0) McMem_setSize(static_cast<long>(maxKiB) * 1024);
  tavrix_porting_system_set_info(209, reinterpret_cast<const void *>(&tavrix_middleware_exit), 0);
  // The porting layer runs this on this thread when the process ends.
  tavrix_porting_system_set_info(kSystemProcessEnd, reinterpret_cast<const void *>(&ControlMain_processEnd), 0);

  ControlMainState *state = g_state.load();
  void *mainFrame = control_mainFrame();
  void *eventFrame = control_eventFrame();
  for (int pass = 0; pass < 10 && (loading(mainFrame) || loading(eventFrame)); ++pass) runTimersOn(mainFrame);

  if (state) McEvent_post(state->controlLoop, state->controlHandler, CONTROL_MSG_RUN_STATE, CONTROL_RUNNING, 0);
  mem_gather_report(2);
  ktx_thread_report();
  long peak = 0, total = 0, used = 0;
  McMem_statInfo(&peak, &total, &used);
  CTRL_LOG(100, "Memory Statistics @@@ middleware init used_mem:%9ld, system_bytes:%9ld, max_system:%9ld, time=%d\n",
           used, total, peak, static_cast<int>(nowMs()));

  CTRL_LOG(7, "[main]McEventLoop_run start.\n");
  sdk_logBootStage("loop 1 runs");
  g_startupActive = false;
  McEventLoop_run();
  CTRL_LOG(7, "[main]McEventLoop_run end.\n");

  mem_gather_report(2);
  ControlMain_stop();
  CTRL_LOG(7, "[CONTROL]ControlMain_stop.\n");
  ControlMain_exit();
  CTRL_LOG(7, "[CONTROL]ControlMain_exit.\n");
  CONTROL_CALL0(WebEngine_stop);
  CONTROL_CALL0(sdk_npplugin_exit);
  CONTROL_CALL0(sdk_timer_uninit);
  CTRL_LOG(7, "[CONTROL]sdk_timer_uninit.\n");
  CONTROL_CALL0(sdk_ffs_exit);
  CTRL_LOG(7, "[CONTROL]sdk_ffs_exit.\n");
  CONTROL_CALL0(sdk_rdfs_exit);
  CTRL_LOG(7, "[CONTROL]sdk_rdfs_exit.\n");
  event_manager_stop();
  CTRL_LOG(7, "[CONTROL]event_manager_stop.\n");
  CONTROL_CALL0(McTransport_finalize);
  CTRL_LOG(7, "[CONTROL]McTransport_finalize.\n");
  CONTROL_CALL0(McGraphics_finalize);
  CTRL_LOG(7, "[CONTROL]McGraphics_finalize.\n");
  CONTROL_CALL0(McWave_finalize);
  CTRL_LOG(7, "[CONTROL]McWave_finalize.\n");
  event_manager_finalize();
  CTRL_LOG(7, "[CONTROL]event_manager_finalize.\n");
  wrapperos_ktx_finalize();
  CTRL_LOG(7, "[CONTROL]wrapperos_ktx_finalize.\n");
}

}  // namespace

void control_logAbsent(const char *name) { CTRL_LOG(7, "[CONTROL] %s: absent (module not built)\n", name); }

bool control_switchOff(const char *key) {
  const char *value = sdk_ini_getString(key);
  return value && !strcasecmp(value, "no");
}

extern "C" {

const int ControlMain_inputCodes[CONTROL_KEY_FILTERS] = {
    0x1802, 0x1801, 0x1803, 0x1810, 0x1811, 0x1814, 0x1812, 0x1813,
    0x1821, 0x1823, 0x1820, 0x1822, 0x1830, 0x1831, 0x1832, 0x1833,
};

int ControlMain_getRunState(void) { return g_runState.load(); }

ControlMainState *ControlMain_getState(void) { return g_state.load(); }

void ControlMain_getWindowHandler(int *loop, int *handler) {
  ControlMainState *state = g_state.load();
  if (loop) *loop = state ? state->windowLoop : 0;
  if (handler) *handler = state ? state->windowHandler : 0;
}

int controlMain_initAndRun(int argc, char **argv) {
  sdk_ini_initialize();
  mem_gather_initialize();
  int expected = CONTROL_STOPPED;
  if (g_state.load() || !g_runState.compare_exchange_strong(expected, CONTROL_STARTING)) {
    CTRL_LOG(7, "[CONTROL] middleware_system is starting, please check porting environment.\n");
    return -1;
  }
  g_startupActive = true;
  t_onMiddlewareThread = true;
  sdk_logBootStage("middleware thread starts");
  printBanner();

  McMem_initialize(0);
  sdk_ini_buildTable();
  McThread_initialize();
  sdk_print_resetCache();
  MEM_CHECKPOINT();

  memtestCheckpoint("test1");
  const char *date = nullptr;
  const char *revision = nullptr;
  if (auto info = ControlRegistry_get()->sdk_get_system_info) {
    date = info("TAVRIX_SYSTEM_COMPILEDATE");
    revision = info("TAVRIX_SYSTEM_REVISION");
  } else {
    control_logAbsent("sdk_get_system_info");
  }
  CTRL_LOG(7, "[CONTROL] [$Revision: 1.1.2.11.2.193 $] Tavrix Brellian Middleware System start---->> %s %s \n",
           date ? date : "", revision ? revision : "");

  sdk_logBootStage("memory, configuration and threads set up");
  if (!control_system_test()) {
    CTRL_LOG(7, "system auto check test failed, exit system!!!!!\n");
    // Nothing has been started; the state stays "starting", so later starts are refused.
    g_startupActive = false;
    t_onMiddlewareThread = false;
    return 0;
  }
  if (sdk_ini_getString("test-no-loop")) {
    for (;;) McThread_sleep(1000);
  }

  runMiddleware(argc, argv);

  sdk_ini_exit();
  CTRL_LOG(7, "[CONTROL]sdk_ini_exit.\n");
  CTRL_LOG(7, "[CONTROL] tavrix_middleware_main exit.\n");
  McThread_finalize();
  McMem_finalize();
  mem_gather_report(2);
  mem_gather_finalize();
  // The print path closes after the gatherer, so that its leak report reaches the log.
  sdk_print_close();
  tavrix_porting_debug_printf("[CONTROL] tavrix_middleware_main end function.\n");
  t_onMiddlewareThread = false;
  g_runState = CONTROL_STOPPED;
  g_runsFinished.fetch_add(1);
  return 0;
}

int ControlMain_init(int argc, char **argv) {
  (void)argc;
  (void)argv;
  if (sdk_ini_getString("test-thread")) control_thread_test();

  auto *state = static_cast<ControlMainState *>(MC_CALLOC(1, sizeof(ControlMainState)));
  if (!state) {
    CTRL_LOG(1, "[CONTROL] ControlMain_init: out of memory\n");
    return 1;
  }
  g_state = state;
  SdkModule record{};
  record.instance = state;
  record.callback = moduleCallback;
  record.table = const_cast<ControlInterface *>(ControlInterface_get());
  sdk_registerModule("control", &record);
  MEM_CHECKPOINT();

  CONTROL_CALL0(cairo_initialize);
  CONTROL_CALL0(graphics_font_init);
  CONTROL_CALL0(graphics_image_init);
  MEM_CHECKPOINT();

  state->controlLoop = McEventLoop_attachThread();
  McEventHandler handler{reinterpret_cast<uintptr_t>(state), ControlMain_handler};
  state->controlHandler = McEventLoop_addHandler(&handler, __FILE__, __LINE__);

  if (auto init = ControlRegistry_get()->window_manager_init) {
    init(&state->windowLoop, &state->windowHandler, 0);
  } else {
    control_logAbsent("window_manager_init");
  }
  sdk_logBootStage("window manager up");
  if (state->windowLoop > 0 && state->windowHandler > 0) {
    for (int i = 0; i < CONTROL_KEY_FILTERS; ++i) {
      McKeyFilter filter{state->windowLoop, state->windowHandler, MC_KEY_FILTER_SEND, ControlMain_inputCodes[i], 0, 0};
      state->keyFilters[i] = McEvent_addKeyFilter(&filter);
    }
  } else {
    // Without a window manager there is no handler to deliver input to: no key filter is
    // installed, so the input server passes every key, pointer and touch event to no one.
    CTRL_LOG(7, "[CONTROL] no window manager: the %d key filters are not installed, input events are dropped\n",
             CONTROL_KEY_FILTERS);
  }
  MEM_CHECKPOINT();

  CTRL_LOG(7, "[MAIN] FrameManager_new pre 0x%x.\n", 0u);
  if (auto create = ControlRegistry_get()->FrameManager_new) {
    state->frameManager = create(state->windowLoop, state->windowHandler);
  } else {
    control_logAbsent("FrameManager_new");
  }
  CTRL_LOG(7, "[MAIN] FrameManager_new after 0x%x.\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(state->frameManager)));
  sdk_logBootStage("frame manager made (MainFrame and EventFrame views)");
  CONTROL_CALL0(Focus_init);
  MEM_CHECKPOINT();

  for (const Step &step : kInitList) runStep(step, true);
  CTRL_LOG(7, "[MAIN] ControlMain_init finished.\n");
  return 1;
}

int ControlMain_start(void) {
  for (const Step &step : kStartList) runStep(step, false);
  CTRL_LOG(7, "[CONTROL]ControlMain_start finished.\n");
  return 1;
}

int ControlMain_stop(void) {
  McEvent_serverControl(1);
  for (const Step &step : kStopList) runStep(step, false);
  CTRL_LOG(7, "[CONTROL]ControlMain_stop finished.\n");
  return 0;
}

int ControlMain_exit(void) {
  ControlMainState *state = g_state.load();
  if (!state) return 0;
  for (const ExitStep &step : kExitList) runExitStep(step, state);
  g_state = nullptr;
  MC_FREE(state);
  CTRL_LOG(7, "[CONTROL]ControlMain_exit finished tm = %u ms\n", nowMs());
  return 0;
}

int ControlMain_handler(uintptr_t context, int code, uintptr_t p1, uintptr_t p2) {
  (void)context;
  (void)p2;
  switch (code) {
    case CONTROL_MSG_POST: {
      if (!p1) return -1;
      const uintptr_t *words = reinterpret_cast<const uintptr_t *>(p1);
      ControlEvent_post(static_cast<int>(words[0]), words[1], words[2]);
      return 1;
    }
    case CONTROL_MSG_RENDERING_URL:
      if (!p1) return -1;
      ControlBrowser_setRenderingUrl(reinterpret_cast<const char *>(p1));
      return 1;
    case CONTROL_MSG_RUN_STATE: {
      const int wanted = static_cast<int>(p1);
      int current = g_runState.load();
      if (current != CONTROL_STOPPED && current != wanted) g_runState.compare_exchange_strong(current, wanted);
      return -1;
    }
    default:
      return -1;
  }
}

void ControlMain_processEnd(void) {
  // The SDK's services are finalised by now: nothing here logs.
  if (auto shutdown = ControlRegistry_get()->WebEngine_shutdown) shutdown();
}

void ControlMain_processExit(void) {
  if (auto cleanup = ControlRegistry_get()->xmlCleanupParser) cleanup();
}

namespace {

constexpr const char *kDefaultHomePage = "ui://init.htm";

// The host path of a file: URL (percent escapes decoded), or empty when it names another host.
std::string filePathOf(std::string_view url) {
  std::string_view rest = url.substr(5);  // after "file:"
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && (host.size() != 9 || strncasecmp(host.data(), "localhost", 9) != 0)) return {};
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path += static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

constexpr size_t kMaxHomePageLength = 2048;

bool isHostChar(unsigned char c) {
  // RFC 3986 reg-name: unreserved, sub-delims and percent escapes.
  return std::isalnum(c) || std::strchr("-._~!$&'()*+,;=%", c) != nullptr;
}

// Why the authority of a network address (the text after "//", up to its path) cannot open.
std::string authorityProblem(std::string_view authority) {
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return "its IPv6 host has no closing ']'";
    const std::string literal(authority.substr(1, close - 1));
    in6_addr address{};
    if (inet_pton(AF_INET6, literal.c_str(), &address) != 1) return "its host [" + literal + "] is not an IPv6 address";
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return "its host is followed by '" + std::string(after) + "'";
    if (!after.empty()) port = after.substr(1);
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return "it names no host";
  if (!host.starts_with('['))
    for (unsigned char c : host)
      if (!isHostChar(c)) return "its host '" + std::string(host) + "' holds '" + static_cast<char>(c) + "'";
  if (port.size() > 5) return "its port " + std::string(port) + " is out of range";
  unsigned value = 0;
  for (unsigned char c : port) {
    if (!std::isdigit(c)) return "its port '" + std::string(port) + "' is not a number";
    value = value * 10 + (c - '0');
  }
  if (!port.empty() && (value == 0 || value > 65535)) return "its port " + std::string(port) + " is out of range";
  return {};
}

// Why `url` cannot be the home page (empty when it can): it must be of a sane length, hold no
// spaces or control characters, have a scheme the box loads pages from, a well-formed host and
// port when that scheme is a network one, and a file: page must exist.
std::string homePageProblem(std::string_view url) {
  if (url.empty()) return "it is empty";
  if (url.size() > kMaxHomePageLength)
    return "it is " + std::to_string(url.size()) + " characters long, more than " + std::to_string(kMaxHomePageLength);
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) return "it holds a space or a control character";
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
    return "it has no scheme";
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "it has no scheme";
  }
  std::string scheme(url.substr(0, colon));
  for (char &c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "http" || scheme == "https") {
    const std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return "it names no host";
    return authorityProblem(rest.substr(2, rest.find_first_of("/?#", 2) - 2));
  }
  if (scheme == "file") {
    const std::string path = filePathOf(url);
    if (path.empty() || path.front() != '/') return "it names no local file";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return "the file " + path + " does not exist";
    return {};
  }
  // The box's own schemes, served by the engine's scheme handlers.
  for (const char *own : {"ui", "dvb", "app", "brl", "brlcache"})
    if (scheme == own) return {};
  return "the box does not load pages of the scheme '" + scheme + ":'";
}

// The home page to open: `given`, else config.ini's "homepage", else the built-in one. A
// page that cannot open leaves the built-in one, and a page whose origin is not trusted
// opens without the box's objects: each with one line that says so.
std::string chooseHomePage(const char *given) {
  if (given) CTRL_LOG(7, "[CONTROL] start url=%s\n", given);
  const char *home = given ? given : sdk_ini_getString("homepage");
  if (!home) return kDefaultHomePage;
  if (const std::string problem = homePageProblem(home); !problem.empty()) {
    // A value too long for one log line is shown by its start, so the reason still fits.
    std::string shown(home);
    if (shown.size() > 120) shown = shown.substr(0, 100) + "...";
    CTRL_LOG(1, "[CONTROL] homepage '%s' cannot open (%s): the default home page %s opens\n", shown.c_str(),
             problem.c_str(), kDefaultHomePage);
    return kDefaultHomePage;
  }
  if (!jsbridge_origin_is_trusted(home))
    CTRL_LOG(1, "[CONTROL] homepage '%s' is not on an origin of js-trusted-origins: it opens without the box's objects\n",
             home);
  return home;
}

}  // namespace

int control_load_mainframe(const char *url) {
  const std::string chosen = chooseHomePage(url);
  CTRL_LOG(7, "[CONTROL] ControlMainframe_loadURL mainframe: '%s'. (tm=%d)\n", chosen.c_str(), static_cast<int>(nowMs()));
  ControlMainframe_loadURL(chosen.c_str());
  runTimersOn(control_mainFrame());
  CTRL_LOG(7, "[CONTROL] ControlMainframe_loadURL end mainframe: '%s'.\n", chosen.c_str());
  return 0;
}

void control_load_eventframe(void) {
  const char *url = sdk_ini_getString("eventframe");
  if (!url) url = sdk_ini_getString("eventpage");
  if (!url) url = "ui://eventpage.htm";
  if (std::strlen(url) >= 2) {
    ControlEventframe_loadURL(url);
    CTRL_LOG(7, "[CONTROL] ControlMainframe_loadURL end eventpage:'%s'.\n", url);
    sdk_logBootStage("event page asked for in EventFrame");
  }
  runTimersOn(control_eventFrame());
}

void control_load_pagewidget(void) {
  const char *useAlert = sdk_ini_getString("use-alert");
  if (useAlert && useAlert[0] != 'y' && useAlert[0] != 'Y') return;
  // A key that is absent takes the built-in dialog page; an empty value leaves the widget out.
  static const struct {
    const char *key;
    const char *name;
    const char *builtin;
  } kWidgets[] = {{"webalert", "webAlert", "ui://webalert.htm"},
                  {"webconfirm", "webConfirm", "ui://webconfirm.htm"},
                  {"webprompt", "webPrompt", "ui://webprompt.htm"}};
  for (const auto &w : kWidgets) {
    const char *url = sdk_ini_getString(w.key);
    if (!url) url = w.builtin;
    if (!*url) continue;
    if (auto create = ControlRegistry_get()->PageWidget_create) {
      int id = 0;
      create(&id, w.name, url);
    } else {
      control_logAbsent("PageWidget_create");
    }
  }
}

void middleware_system_exit(void) {
  CTRL_LOG(7, "[middle] middleware_system_exit start.\n");
  CTRL_LOG(7, "[middle] middleware_system_exit m_control_running = %d.\n", g_runState.load());
  const bool onMiddleware = t_onMiddlewareThread;
  if (!onMiddleware) {
    // Hold the request while start-up runs, also before the state record exists.
    sleepWhile([] { return g_startupActive.load() && g_runState.load() == CONTROL_STARTING; });
  }
  const unsigned run = g_runsFinished.load();
  ControlMainState *state = g_state.load();
  const int running = g_runState.load();
  if (!state || state->controlLoop == 0 || running == CONTROL_STOPPED) {
    CTRL_LOG(7, "[middle] middleware_system_exit failed, main:0x%x, loop:%d, running:%d.\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(state)), state ? state->controlLoop : 0, running);
    return;
  }
  const int loop = state->controlLoop;
  const bool otherThread = McThread_getCurrent() != McEventLoop_getThread(loop);
  if (otherThread) {
    sleepWhile([] { return g_runState.load() == CONTROL_STARTING; });
    if (McEvent_post(loop, state->controlHandler, CONTROL_MSG_RUN_STATE, CONTROL_STOPPING, 0)) {
      sleepWhile([run] { return g_runState.load() != CONTROL_STOPPING && g_runsFinished.load() == run; });
    }
  }
  CTRL_LOG(7, "[middle] middleware_system_exit post exit.main_loopid = %d.\n", loop);
  McEventLoop_postQuit(loop, 1);
  tavrix_porting_debug_printf("[middle] middleware_system_exit current system is exiting, please wait in.\n");
  if (otherThread) {
    sleepWhile([run] { return g_runsFinished.load() == run; });
  }
  tavrix_porting_debug_printf("[middle] middleware_system_exit current system is exiting, please wait out.\n");
  tavrix_porting_debug_printf("[middle] middleware_system_exit end.\n");
}

}  // extern "C"
