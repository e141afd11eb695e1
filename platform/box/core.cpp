// The box's core library (libbox_core.so), which the box executable loads for a normal start:
// the simulator's shell. It wires itself to the porting side's system module by entry-point
// names and runs the shell's window (platform/shell), which starts the middleware; SIGINT or
// SIGTERM destroy the window, which stops everything in order. Its exported C interfaces are
// the ones modules loaded at run time call.
#include "box_core.h"
#include "control_interface.h"
#include "control_main.h"
#include "curl_loader.h"
#include "mc_thread.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "wbx_displayer.h"
#include "wbx_logfile.h"
#include "wbx_shell.h"
#include "wbx_system.h"
#include "web_engine.h"

#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The porting side's entries the shell uses: four bound directly, the rest fetched by name.
struct PortingEntries {
  WbxSetArgsFn setArgs = nullptr;
  WbxVoidFn start = nullptr;
  WbxVoidFn exit = nullptr;
  void *optional[11] = {};
};

const char *const kOptionalEntries[] = {
    "Logout",        "SystemWindowCaption", "SystemPrimaryScreen", "SystemMouseActive",
    "SystemMouseRecord", "SystemOpenUri",   "SystemMemGather",     "SystemThreadHelper",
    "SystemTestAdis", "SystemLoadTsStream", "SystemDaemonProcess",
};

PortingEntries g_entries;

// ---- Callbacks handed to the porting side ------------------------------------------------
// ("MenuControl", "HWND" and "LoadSysResource" are the shell's: it sets them with its window.)

int libraryPath(char *buffer, size_t size, const char *suffix) {
  const char *dir = WbxSystem_programDirectory();
  if (!dir || !buffer || size == 0) return 0;
  std::string path(dir);
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (suffix) path += suffix;
  std::snprintf(buffer, size, "%s", path.c_str());
  return 1;
}

int bootStrap(int argc, char **argv) {
  sdk_time_getMs();  // the SDK clock runs from the first start
  return controlMain_initAndRun(argc, argv);
}

int openUri(const char *uri) { return tavrix_middleware_open_uri(0, uri); }

void wirePorting() {
  WbxSystem_initialize();
  WbxSystem_setCallback("LibraryPath", reinterpret_cast<void *>(&libraryPath));
  WbxSystem_setCallback("BootStrap", reinterpret_cast<void *>(&bootStrap));
  WbxSystem_setCallback("ExitStrap", reinterpret_cast<void *>(&tavrix_middleware_exit));
  WbxSystem_setOpenUriHandler(openUri);
  g_entries.setArgs = reinterpret_cast<WbxSetArgsFn>(WbxSystem_getEntry("SetArgs"));
  g_entries.start = reinterpret_cast<WbxVoidFn>(WbxSystem_getEntry("Start"));
  g_entries.exit = reinterpret_cast<WbxVoidFn>(WbxSystem_getEntry("Exit"));
  for (size_t i = 0; i < sizeof kOptionalEntries / sizeof kOptionalEntries[0]; ++i) {
    g_entries.optional[i] = WbxSystem_getEntry(kOptionalEntries[i]);
    WbxLogfile_print("[PLATFORM][shell][wirePorting] entry %s: %s\n", kOptionalEntries[i],
                     g_entries.optional[i] ? "present" : "absent");
  }
}

// ---- Quitting ------------------------------------------------------------------------------

// SIGINT and SIGTERM are caught, not blocked: a blocked mask is inherited by every thread and
// by every process the engine starts, and its web processes must stay open to the signals.
// The handler, on whichever thread the signal lands, only writes its number into a pipe; the
// waiting thread reads it and destroys the window: "Exit", and the shell's loop ends.
int g_signalPipe[2] = {-1, -1};

void onStopSignal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  // A full pipe already holds a stop: nothing is lost when the write fails.
  [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

void *signalThread(void *) {
  unsigned char byte = 0;
  ssize_t n;
  do n = read(g_signalPipe[0], &byte, 1);
  while (n < 0 && errno == EINTR);
  if (n != 1) return nullptr;
  WbxLogfile_print("[PLATFORM][shell] signal %d: stopping the middleware\n", static_cast<int>(byte));
  WbxShell_destroy();
  return nullptr;
}

}  // namespace

extern "C" int BoxCore_main(int argc, char **argv) {
  // A command line of another form and a start while another instance answers end here (the
  // executable has run the watchdog copy without loading this library).
  if (int code = 0; !WbxShell_begin(argc, argv, &code)) return code;

  // Before any thread exists: a stop that comes while the box starts waits in the pipe.
  if (pipe2(g_signalPipe, O_CLOEXEC) == 0) {
    fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
  }

  // The current directory becomes the executable's directory.
  if (const char *dir = WbxLogfile_programDirectory(); dir && *dir && chdir(dir) != 0) {
    std::fprintf(stderr, "box: cannot enter %s\n", dir);
  }
  wirePorting();
  // One root for the whole box: the box paths of every module ("/storage/c/...") and the
  // config.ini lookup use the same FS-ROOT, set before anything starts.
  if (const char *root = WbxSystem_fsRootPath()) {
    if (!McFileSys_setRoot(root)) WbxLogfile_print("[PLATFORM][shell] FS-ROOT %s cannot be the file root\n", root);
    sdk_ini_setPortingDirectory(root);
    sdk_ini_setFileSystemRoot(root);
    WbxLogfile_print("[PLATFORM][shell] FS-ROOT %s\n", root);
  }
  // The engine's processes read their fonts from the box's fontconfig file; the environment
  // names it now, while no other thread can read the environment.
  if (WebEngine_usePageFonts() != 0) WbxLogfile_print("[PLATFORM][shell] pages get the system's fonts\n");
  // The locale comes from the environment once, before any thread: the window and the
  // toolkit then start side by side on two threads without either switching it.
  if (WebEngine_useProcessLocale() != 0)
    WbxLogfile_print("[PLATFORM][shell] the environment's locale is not supported: the box runs in the C locale\n");
  // The engine's web and network processes start with the engine's speech voice preloaded.
  if (WebEngine_useQuickProcessStart() != 0) WbxLogfile_print("[PLATFORM][shell] the engine's processes start as they are\n");
  // Without a GPU, the engine's web processes paint pages with the processor.
  if (WebEngine_useProcessorPainting() != 0) WbxLogfile_print("[PLATFORM][shell] pages are painted through GL\n");
  // The toolkit starts with an empty theme and gets its own once the start-up is over.
  if (WebEngine_useStartTheme() != 0) WbxLogfile_print("[PLATFORM][shell] the toolkit parses its whole theme at start\n");
  if (WebEngine_useNoAccessibilityBus() != 0)
    WbxLogfile_print("[PLATFORM][shell] the toolkit looks for an accessibility bus at start\n");
  WebEngine_useInspector();  // the engine reads where its inspector listens from the environment

  // libcurl (and the libraries it pulls in) is mapped on a thread of its own while the shell
  // opens its window, so that the transport service's first call finds it loaded.
  if (McThread loader = McThread_create("curl_loader", 0, 0, [](void *) { CurlLoader_load(); }, nullptr))
    McThread_destroy(loader);

  pthread_t waiter;
  pthread_create(&waiter, nullptr, signalThread, nullptr);
  pthread_setname_np(waiter, "box-signals");

  // The toolkit's start holds the X server at times: the window's X connection waits for it.
  WebEngine_onToolkitStarted(WbxDisplayHost_toolkitStarted);
  WbxDisplayHost_toolkitStarting();

  // The window's UI loop (it starts the middleware). The window stays hidden until the display
  // has sized it to the screen and shows it.
  WbxShell_run(0);
  pthread_detach(waiter);

  WbxSystem_finalize();
  WbxShell_end();
  ControlMain_processExit();
  return 0;
}
