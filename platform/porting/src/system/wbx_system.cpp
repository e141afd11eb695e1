// The simulator's system module: shell callbacks and entries, the middleware thread, stop and
// delayed restart, the file-system root. Plain POSIX threads and locks: this code keeps
// running across middleware restarts, so it uses nothing of the SDK.
#include "wbx_system.h"
#include "wbx_storage.h"
#include "wbx_transport.h"
#include "wbx_system_porting.h"

#include "tavrix_porting.h"
#include "wbx_av_porting.h"
#include "wbx_boot.h"
#include "wbx_display_porting.h"
#include "wbx_graphics.h"
#include "wbx_input.h"
#include "wbx_logfile.h"
#include "wbx_surface_calls.h"
#include "wbx_network.h"
#include "wbx_sound.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"
#include "wbx_instance.h"
#include "sdk_print.h"
#include "sdk_time.h"

#include <atomic>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kMaxArgs = 128;
// How long a stop waits for the middleware thread to come back after "ExitStrap" returned
// before it gives up (a middleware that never stops must not hang the shell for ever).
constexpr int kStopWaitMs = 60000;
// How often a stop repeats "ExitStrap" while the middleware thread has not come back.
constexpr int kStopRetryMs = 1000;
// How long the end of the process waits for the middleware thread to run the process-end
// hook and return (a stuck engine must not hang the exit).
constexpr int kProcessEndWaitMs = 30000;

int64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Process-wide record. It is never destroyed: the middleware thread waits on its lock and
// condition variables for the whole life of the process.
struct System {
  pthread_mutex_t lock;
  pthread_cond_t changed;  // middleware state changes (start requests, back to waiting)
  pthread_cond_t wake;     // the restart thread's wake-up

  bool initialised = false;

  // The shell's callbacks.
  WbxBootStrapFn bootStrap = nullptr;
  WbxExitStrapFn exitStrap = nullptr;
  WbxMenuControlFn menuControl = nullptr;
  WbxHwndFn hwnd = nullptr;
  WbxLibraryPathFn libraryPath = nullptr;
  WbxLoadSysResourceFn loadSysResource = nullptr;
  WbxOpenUriFn openUri = nullptr;
  void (*memGather)(int) = nullptr;
  void (*threadHelper)(int, int) = nullptr;
  void (*processEndHook)(void) = nullptr;

  std::vector<std::string> args;
  std::string lastTsPath;

  // Restart requests.
  int64_t deadline = 0;  // SDK clock ms (sdk_time_getMs); 0 = none pending
  int clockListener = 0;  // wakes the restart thread when the test clock jumps
  bool wakeSignalled = false;
  bool restartThreadRunning = false;
  bool stoppedRestartPending = false;
  bool delayedRestartPending = false;
  pthread_t restartThread{};

  // The middleware thread.
  bool threadCreated = false;
  pthread_t middlewareThread{};
  bool running = false;          // from the start request until "BootStrap" has returned
  bool startRequested = false;   // a start the thread has not taken yet
  bool startAfterRun = false;    // start again as soon as the current run has ended
  bool processEnding = false;    // the thread is to run the process-end hook and return
  bool threadEnded = false;      // it has done so and can be joined
  int bootCount = 0;

  System() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock, &attr);
    pthread_mutexattr_destroy(&attr);
    pthread_condattr_t cattr;
    pthread_condattr_init(&cattr);
    pthread_condattr_setclock(&cattr, CLOCK_MONOTONIC);
    pthread_cond_init(&changed, &cattr);
    pthread_cond_init(&wake, &cattr);
    pthread_condattr_destroy(&cattr);
  }
};

System &sys() {
  static System *record = new System;  // intentionally never freed (see System)
  return *record;
}

class Locked {
 public:
  Locked() { pthread_mutex_lock(&sys().lock); }
  ~Locked() { pthread_mutex_unlock(&sys().lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

class Unlocked {  // releases the lock for a call made without it
 public:
  Unlocked() { pthread_mutex_unlock(&sys().lock); }
  ~Unlocked() { pthread_mutex_lock(&sys().lock); }
  Unlocked(const Unlocked &) = delete;
  Unlocked &operator=(const Unlocked &) = delete;
};

// Waits on `cond` until `deadlineMs` (monotonic); -1 waits without limit. False on time-out.
bool waitUntil(pthread_cond_t &cond, int64_t deadlineMs) {
  if (deadlineMs < 0) {
    pthread_cond_wait(&cond, &sys().lock);
    return true;
  }
  timespec ts{static_cast<time_t>(deadlineMs / 1000), static_cast<long>((deadlineMs % 1000) * 1000000)};
  return pthread_cond_timedwait(&cond, &sys().lock, &ts) != ETIMEDOUT;
}

bool onMiddlewareThread() {
  System &s = sys();
  return s.threadCreated && pthread_equal(s.middlewareThread, pthread_self());
}

// ---- Directories ------------------------------------------------------------------------

struct Directories {
  std::string program;
  std::string fsRoot;
};

// Read once, where the small executable reads them too (the watchdog's file-system root).
const Directories &directories() {
  static const Directories dirs = [] {
    Directories d;
    d.program = WbxInstance_programDirectory();
    if (const char *root = WbxInstance_fsRoot()) d.fsRoot = root;
    return d;
  }();
  return dirs;
}

// ---- The middleware thread ----------------------------------------------------------------

void callMenuControl(int running) {
  if (sys().menuControl) sys().menuControl(running);
}

void *middlewareThreadBody(void *) {
  System &s = sys();
  Locked locked;
  for (;;) {
    while (!s.startRequested && !s.processEnding) pthread_cond_wait(&s.changed, &s.lock);
    if (s.processEnding) break;
    s.startRequested = false;
    callMenuControl(1);
    s.stoppedRestartPending = false;
    s.delayedRestartPending = false;
    ++s.bootCount;
    WbxBootStrapFn boot = s.bootStrap;
    // The thread keeps its own copy, so "SetArgs" during a run cannot pull strings away.
    std::vector<std::string> args = s.args;
    {
      Unlocked unlocked;
      std::vector<char *> argv;
      for (auto &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (boot) {
        // The banks an upgrade committed become current before the middleware runs.
        WbxBoot_select(nullptr);
        boot(static_cast<int>(args.size()), args.empty() ? nullptr : argv.data());
      } else {
        WbxLogfile_print("[PLATFORM][system][WbxSystem][middlewareThread] no BootStrap callback\n");
      }
    }
    s.running = false;
    callMenuControl(0);
    if (s.startAfterRun) {
      s.startAfterRun = false;
      s.running = true;
      s.startRequested = true;
    }
    pthread_cond_broadcast(&s.changed);
  }
  // Process end: the engine's last teardown has to run on this thread.
  if (void (*hook)(void) = s.processEndHook) {
    s.processEndHook = nullptr;
    Unlocked unlocked;
    hook();
  }
  s.threadEnded = true;
  pthread_cond_broadcast(&s.changed);
  return nullptr;
}

// Ends the middleware thread once the middleware is stopped: the thread runs the process-end
// hook and returns, and is joined. Gives up (logs and leaves the thread) when the middleware
// is still running or the thread does not return in time.
void endMiddlewareThread() {
  System &s = sys();
  Locked locked;
  if (!s.threadCreated) return;
  if (onMiddlewareThread()) {
    WbxLogfile_print("[PLATFORM][system][WbxSystem][finalize] called on the middleware thread; it is not ended\n");
    return;
  }
  if (s.running) {
    WbxLogfile_print("[PLATFORM][system][WbxSystem][finalize] the middleware is still running; its thread is left\n");
    return;
  }
  s.processEnding = true;
  pthread_cond_broadcast(&s.changed);
  const int64_t limit = monotonicMs() + kProcessEndWaitMs;
  while (!s.threadEnded) {
    if (!waitUntil(s.changed, limit) && !s.threadEnded) {
      WbxLogfile_print("[PLATFORM][system][WbxSystem][finalize] the middleware thread did not end within %d ms\n",
                       kProcessEndWaitMs);
      return;
    }
  }
  const pthread_t thread = s.middlewareThread;
  {
    Unlocked unlocked;
    pthread_join(thread, nullptr);
  }
  s.threadCreated = false;
  s.threadEnded = false;
  s.processEnding = false;
}

// Test-and-set under the lock: two quick starts hand over one start only.
bool requestStartLocked() {
  System &s = sys();
  if (s.running || s.processEnding) return false;
  if (!s.threadCreated) {
    if (pthread_create(&s.middlewareThread, nullptr, middlewareThreadBody, nullptr) != 0) {
      WbxLogfile_print("[PLATFORM][system][WbxSystem][start] cannot create the middleware thread\n");
      return false;
    }
    pthread_setname_np(s.middlewareThread, "middleware");
    s.threadCreated = true;
  }
  s.running = true;
  s.startRequested = true;
  pthread_cond_broadcast(&s.changed);
  return true;
}

// Waits (lock held) until the middleware thread is back to waiting. False after the limit.
bool waitForIdleLocked() {
  System &s = sys();
  const int64_t limit = monotonicMs() + kStopWaitMs;
  while (s.running) {
    if (!waitUntil(s.changed, limit) && s.running) {
      WbxLogfile_print("[PLATFORM][system][WbxSystem][stop] the middleware thread did not come back within %d ms\n",
                       kStopWaitMs);
      return false;
    }
  }
  return true;
}

// A start after a stop: waits until the last run has finished its teardown. On the
// middleware thread itself (a stop from a handler) the start is queued behind the run.
void startAfterStop() {
  System &s = sys();
  Locked locked;
  if (s.running && onMiddlewareThread()) {
    s.startAfterRun = true;
    return;
  }
  waitForIdleLocked();
  requestStartLocked();
}

void signalWakeLocked() {
  sys().wakeSignalled = true;
  pthread_cond_broadcast(&sys().wake);
}

// The SDK clock jumped (a test moved it on): the restart thread reads its deadline again.
void clockJumped(void *) {
  Locked locked;
  pthread_cond_broadcast(&sys().wake);
}

void *restartThreadBody(void *) {
  System &s = sys();
  Locked locked;
  while (s.restartThreadRunning) {
    while (!s.wakeSignalled && s.restartThreadRunning) pthread_cond_wait(&s.wake, &s.lock);
    s.wakeSignalled = false;
    if (!s.restartThreadRunning) break;
    int kind = 0;
    for (;;) {
      // A cleared deadline (a stop or exit since the request) cancels the pending restart.
      kind = s.deadline == 0 ? 0 : s.stoppedRestartPending ? 1 : s.delayedRestartPending ? 2 : 0;
      if (kind == 0 || !s.restartThreadRunning) break;
      // The deadline is on the SDK clock, which a test may move on: a jump wakes this wait.
      const int64_t left = s.deadline - sdk_time_getMs();
      if (left <= 0) break;
      waitUntil(s.wake, monotonicMs() + left);
      s.wakeSignalled = false;
    }
    if (kind == 0 || !s.restartThreadRunning) continue;
    s.deadline = 0;
    {
      Unlocked unlocked;
      if (kind == 2) WbxSystem_stop(0);
      startAfterStop();
    }
  }
  return nullptr;
}

bool textIs(const char *value, const char *a, const char *b) {
  return value && (!strcasecmp(value, a) || !strcasecmp(value, b));
}

}  // namespace

extern "C" {

int WbxSystem_initialize(void) {
  System &s = sys();
  {
    Locked locked;
    if (s.initialised) return 1;
  }
  directories();
  {
    Locked locked;
    s.bootStrap = nullptr;
    s.exitStrap = nullptr;
    s.menuControl = nullptr;
    s.hwnd = nullptr;
    s.libraryPath = nullptr;
    s.loadSysResource = nullptr;
    s.openUri = nullptr;
    s.memGather = nullptr;
    s.threadHelper = nullptr;
    s.processEndHook = nullptr;
    s.args.clear();
    s.deadline = 0;
    s.wakeSignalled = false;
    s.stoppedRestartPending = false;
    s.delayedRestartPending = false;
    s.startAfterRun = false;
  }
  WbxInifile_initDevice();
  if (!WbxInifile_load(nullptr, "windevice.ini")) WbxInifile_load(nullptr, "tavrix_windevice.ini");
  WbxLogfile_initialize();
  // The porting calls of every simulator module that is built, in one place.
  WbxLogfile_installPorting();
  WbxSystemPorting_install();
  WbxStorage_install();
  WbxSurfaceCalls_install();
  WbxGraphics_install();
  WbxDisplayPorting_install();
  WbxAvPorting_install();
  WbxTransportPorting_install();
  WbxInput_install();
  WbxSound_install();
  WbxNetwork_install();

  // Added before the lock is taken: the listener takes it, and the clock calls it with the
  // clock's own listener lock held.
  const int listener = sdk_time_addWakeListener(clockJumped, nullptr);
  Locked locked;
  s.clockListener = listener;
  s.lastTsPath = directories().program.empty() ? std::string() : directories().program + "box";
  s.restartThreadRunning = true;
  if (pthread_create(&s.restartThread, nullptr, restartThreadBody, nullptr) != 0) {
    s.restartThreadRunning = false;
    WbxLogfile_print("[PLATFORM][system][WbxSystem][initialize] cannot create the restart thread\n");
  } else {
    pthread_setname_np(s.restartThread, "wbx-restart");
  }
  s.initialised = true;
  return 1;
}

void WbxSystem_finalize(void) {
  System &s = sys();
  pthread_t restart{};
  bool join = false;
  int listener = 0;
  {
    Locked locked;
    if (!s.initialised) return;
    s.deadline = 0;
    join = s.restartThreadRunning;
    s.restartThreadRunning = false;
    restart = s.restartThread;
    listener = s.clockListener;
    s.clockListener = 0;
    signalWakeLocked();
  }
  if (listener) sdk_time_removeWakeListener(listener);
  if (join) pthread_join(restart, nullptr);
  // Stop the middleware while the log is still open, so that its teardown is logged.
  WbxSystem_stop(-1);
  endMiddlewareThread();
  {
    Locked locked;
    s.startAfterRun = false;
    s.args.clear();
    s.initialised = false;
  }
  WbxInifile_finalizeDevice();
  WbxLogfile_finalize();
}

void WbxSystem_setCallback(const char *name, void *function) {
  if (!name) return;
  System &s = sys();
  Locked locked;
  if (!std::strcmp(name, "BootStrap")) s.bootStrap = reinterpret_cast<WbxBootStrapFn>(function);
  else if (!std::strcmp(name, "ExitStrap")) s.exitStrap = reinterpret_cast<WbxExitStrapFn>(function);
  else if (!std::strcmp(name, "MenuControl")) s.menuControl = reinterpret_cast<WbxMenuControlFn>(function);
  else if (!std::strcmp(name, "HWND")) s.hwnd = reinterpret_cast<WbxHwndFn>(function);
  else if (!std::strcmp(name, "LibraryPath")) s.libraryPath = reinterpret_cast<WbxLibraryPathFn>(function);
  else if (!std::strcmp(name, "LoadSysResource")) s.loadSysResource = reinterpret_cast<WbxLoadSysResourceFn>(function);
}

void *WbxSystem_getEntry(const char *name) {
  if (!name) return nullptr;
  struct Entry {
    const char *name;
    void *entry;
  };
  // Entries of modules that are not built yet (the statistics and stream dialogs) read as null.
  static const Entry entries[] = {
      {"SetArgs", reinterpret_cast<void *>(&WbxSystem_setArgs)},
      {"Start", reinterpret_cast<void *>(&WbxSystem_start)},
      {"Exit", reinterpret_cast<void *>(&WbxSystem_exit)},
      {"Logout", reinterpret_cast<void *>(&WbxLogfile_print)},
      {"SystemWindowCaption", reinterpret_cast<void *>(&WbxSystem_windowCaption)},
      {"SystemPrimaryScreen", reinterpret_cast<void *>(&WbxGraphics_primaryScreen)},
      {"SystemMouseActive", reinterpret_cast<void *>(&WbxInput_setMouseActive)},
      {"SystemMouseRecord", reinterpret_cast<void *>(&WbxInput_recallMouseActive)},
      {"SystemOpenUri", reinterpret_cast<void *>(&WbxSystem_openUri)},
      {"SystemMemGather", reinterpret_cast<void *>(&WbxSystem_memGather)},
      {"SystemThreadHelper", reinterpret_cast<void *>(&WbxSystem_threadHelper)},
      {"SystemTestAdis", nullptr},
      {"SystemLoadTsStream", reinterpret_cast<void *>(&WbxSystem_loadTsStream)},
      {"SystemDaemonProcess", reinterpret_cast<void *>(&WbxSystem_daemonProcess)},
  };
  for (const Entry &e : entries) {
    if (!std::strcmp(e.name, name)) return e.entry;
  }
  return nullptr;
}

void WbxSystem_setArgs(int argc, char **argv) {
  System &s = sys();
  Locked locked;
  s.args.clear();
  const int count = argc < kMaxArgs ? argc : kMaxArgs;
  for (int i = 0; argv && i < count; ++i) s.args.emplace_back(argv[i] ? argv[i] : "");
}

void WbxSystem_start(void) {
  Locked locked;
  requestStartLocked();
}

void WbxSystem_exit(void) {
  if (textIs(WbxInifile_getString(nullptr, "system.window.terminate.killwidow"), "true", "yes")) _exit(0);
  WbxSystem_stop(-1);
}

const char *WbxSystem_windowCaption(void) { return WbxInifile_getString(nullptr, "system.window.caption"); }

int WbxSystem_daemonProcess(void) {
  return textIs(WbxInifile_getString(nullptr, "system.window.daemon"), "false", "no") ? 0 : 1;
}

void WbxSystem_threadHelper(void) {
  void (*callback)(int, int) = nullptr;
  {
    Locked locked;
    callback = sys().threadHelper;
  }
  if (callback) callback(0, 0);
}

int WbxSystem_openUri(const char *uri) {
  WbxOpenUriFn handler = nullptr;
  {
    Locked locked;
    handler = sys().openUri;
  }
  if (!uri || !handler) return -1;
  return handler(uri);
}

void WbxSystem_setOpenUriHandler(WbxOpenUriFn handler) {
  Locked locked;
  sys().openUri = handler;
}

void *WbxSystem_mainWindow(void) {
  WbxHwndFn hwnd = nullptr;
  {
    Locked locked;
    hwnd = sys().hwnd;
  }
  return hwnd ? hwnd() : nullptr;
}

int WbxSystem_isRunning(void) {
  Locked locked;
  return sys().running ? 1 : 0;
}

void WbxSystem_stop(int delayMs) {
  System &s = sys();
  Locked locked;
  s.deadline = 0;
  if (delayMs == -2 || delayMs == -3) return;
  if (s.startRequested) {
    // The thread has not taken the start yet: withdraw it instead of racing it.
    s.startRequested = false;
    s.running = false;
    pthread_cond_broadcast(&s.changed);
  } else if (s.running) {
    WbxExitStrapFn exitStrap = s.exitStrap;
    {
      Unlocked unlocked;
      if (exitStrap) exitStrap();
    }
    // "ExitStrap" returns once the middleware's teardown is done; the thread then still has
    // to leave "BootStrap". A restart must find it back to waiting. A stop that came while the
    // thread was only entering "BootStrap" found nothing to stop yet: it is repeated.
    if (!onMiddlewareThread()) {
      const int64_t limit = monotonicMs() + kStopWaitMs;
      while (s.running && monotonicMs() < limit) {
        if (waitUntil(s.changed, monotonicMs() + kStopRetryMs) || !s.running) continue;
        exitStrap = s.exitStrap;
        Unlocked unlocked;
        if (exitStrap) exitStrap();
      }
      if (s.running) {
        WbxLogfile_print("[PLATFORM][system][WbxSystem][stop] the middleware thread did not come back within %d ms\n",
                         kStopWaitMs);
      }
    }
  } else {
    return;
  }
  s.stoppedRestartPending = true;
  s.delayedRestartPending = false;
  if (delayMs > 0) {
    s.deadline = sdk_time_getMs() + delayMs;
    signalWakeLocked();
  }
}

void WbxSystem_restart(int delayMs) {
  System &s = sys();
  if (delayMs > 0) {
    Locked locked;
    s.stoppedRestartPending = false;
    s.delayedRestartPending = true;
    s.deadline = sdk_time_getMs() + delayMs;
    signalWakeLocked();
    return;
  }
  WbxSystem_stop(0);
  startAfterStop();
}

const char *WbxSystem_programDirectory(void) {
  const std::string &d = directories().program;
  return d.empty() ? nullptr : d.c_str();
}

const char *WbxSystem_fsRoot(void) {
  const std::string &d = directories().fsRoot;
  return d.empty() ? nullptr : d.c_str();
}

const char *WbxSystem_fsRootPath(void) { return WbxSystem_fsRoot(); }

const void *WbxSystem_loadSysResource(const char *name, size_t *outSize) {
  if (outSize) *outSize = 0;
  if (textIs(WbxInifile_getString(nullptr, "graphics.startup.screen.show"), "false", "no")) return nullptr;
  WbxLoadSysResourceFn load = nullptr;
  {
    Locked locked;
    load = sys().loadSysResource;
  }
  return load ? load(name, outSize) : nullptr;
}

uint32_t WbxSystem_elapsedMs(void) {
  static const int64_t start = monotonicMs();
  return static_cast<uint32_t>(monotonicMs() - start);
}

void WbxSystem_setExitStrap(WbxExitStrapFn function) {
  Locked locked;
  if (sys().exitStrap != function) sys().exitStrap = function;
}

void WbxSystem_setMemGatherCallback(void (*callback)(int level)) {
  Locked locked;
  sys().memGather = callback;
}

namespace {
std::atomic<WbxAskNumberFn> g_askNumber{nullptr};
}

void WbxSystem_setAskNumber(WbxAskNumberFn ask) { g_askNumber.store(ask); }

void WbxSystem_memGather(void) {
  void (*callback)(int) = nullptr;
  {
    Locked locked;
    callback = sys().memGather;
  }
  WbxAskNumberFn ask = g_askNumber.load();
  if (!callback || !ask) return;
  long level = 0;
  if (ask("内存统计",
          "请输入统计级别:\r\n  0:统计总体内存\r\n  1:统计顶级模块使用内存\r\n  2:统计子模块使用内存\r\n>2:统计子目录及其文件使用内存",
          "2", &level) == 1)
    callback(static_cast<int>(level));
}

namespace {
std::atomic<WbxChooseFileFn> g_chooseFile{nullptr};
char g_lastTsPath[260] = "";  // written and read on the UI thread only
}

const char *WbxSystem_lastTsPath(void) { return g_lastTsPath; }

void WbxSystem_setChooseFile(WbxChooseFileFn choose) { g_chooseFile.store(choose); }

void WbxSystem_loadTsStream(void) {
  WbxChooseFileFn choose = g_chooseFile.load();
  char path[260] = "";
  if (!choose || choose(path, sizeof path) != 1 || !path[0]) return;
  WbxLogfile_print("[PLATFORM][WbxSystem] transport stream file: %s\n", path);
  std::memcpy(g_lastTsPath, path, sizeof path);
  WbxTransport_setFileSource(path);
}

void WbxSystem_setProcessEndHook(void (*hook)(void)) {
  Locked locked;
  sys().processEndHook = hook;
}

void WbxSystem_setThreadHelperCallback(void (*callback)(int a, int b)) {
  Locked locked;
  sys().threadHelper = callback;
}

int WbxSystem_bootCount(void) {
  Locked locked;
  return sys().bootCount;
}

int WbxSystem_threadCount(void) {
  Locked locked;
  return sys().threadCreated ? 1 : 0;
}

}  // extern "C"
