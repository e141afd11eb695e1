// The engine runtime: GTK and the web context made once on the middleware thread, and the
// default GLib main context dispatched from that thread's event loop (loop 1).
#include "web_engine.h"

#include "engine_internal.h"
#include "zqk_port.h"
#include "web_network.h"
#include "jscore_api.h"
#include "jsbridge.h"
#include "mc_event.h"
#include "mc_thread.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "thumbnail_service.h"

#include <gtk/gtk.h>
#include <poll.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Ready GLib work runs for at most this long before the loop serves its own messages again.
constexpr int64_t kFiringBudgetMs = 50;
constexpr int64_t kSlowPassMs = 100;
constexpr int64_t kNoticedPassMs = 10;
// A longer "sleep-time" is taken as this much: the thread must still serve keys now and then.
constexpr long kMaxSleepMs = 10000;
// The language pages see (navigator.language) and the engine asks servers for.
constexpr const char *kLanguage = "zh-CN";
// The start-up service's following of a web process's start (WebEngine_serveStartup): at
// most this long per round, waiting at most this long for the next piece of work, and at most
// this long over the whole start-up.
constexpr int kStartupFollowRoundMs = 25;
constexpr int kStartupFollowIdleMs = 5;
constexpr int kStartupFollowTotalMs = 60;

struct Engine {
  bool gtkReady = false;
  bool shutDown = false;
  bool started = false;
  bool acquired = false;
  std::thread::id thread;
  WebKitWebContext *context = nullptr;
  int sleepMs = -1;
  bool firing = false;
  int startupFollowLeftMs = kStartupFollowTotalMs;
  std::vector<GPollFD> fds;
};

Engine g_engine;

bool onEngineThread() { return g_engine.context && std::this_thread::get_id() == g_engine.thread; }

// Collects GLib's descriptors and its time-out for a wait of at most *timeoutMs.
// Returns true when a source is ready already.
bool prepareWait(GMainContext *ctx, int *timeoutMs) {
  gint priority = 0;
  const bool ready = g_main_context_prepare(ctx, &priority);
  gint glibTimeout = -1;
  g_engine.fds.resize(std::max<size_t>(g_engine.fds.size(), 8));
  for (;;) {
    const gint n = g_main_context_query(ctx, priority, &glibTimeout, g_engine.fds.data(),
                                        static_cast<gint>(g_engine.fds.size()));
    if (n <= static_cast<gint>(g_engine.fds.size())) {
      g_engine.fds.resize(static_cast<size_t>(n));
      break;
    }
    g_engine.fds.resize(static_cast<size_t>(n));
  }
  if (ready) glibTimeout = 0;
  if (glibTimeout >= 0 && (*timeoutMs < 0 || glibTimeout < *timeoutMs)) *timeoutMs = glibTimeout;
  return ready;
}

// One pass over what GLib has ready, within the firing budget; then the configured sleep.
// Returns true when anything was dispatched.
bool firePass() {
  if (g_engine.firing) {
    // A nested loop inside a dispatched callback: dispatch once, no budget of its own.
    return g_main_context_iteration(nullptr, FALSE);
  }
  const int64_t start = sdk_time_getMs();
  sdk_timeMark_set(static_cast<uint64_t>(start));
  g_engine.firing = true;
  bool any = false;
  while (g_main_context_iteration(nullptr, FALSE)) {
    any = true;
    if (sdk_time_getMs() - start >= kFiringBudgetMs) break;
  }
  const int64_t spent = sdk_time_getMs() - start;
  if (spent > kSlowPassMs) SDK_LOG("debug-webcore-level", 7, "[WEB] zqk_timer_proc spend %dms.\n", static_cast<int>(spent));
  if (any && g_engine.sleepMs >= 0) McThread_sleep(g_engine.sleepMs);
  g_engine.firing = false;
  const int64_t now = sdk_time_getMs();
  if (now - start > kNoticedPassMs)
    SDK_LOG("debug-webcore-level", 10, "[%s] line %d use time %u.(tm=%u)\n", "WebCore::zqk_timer_proc", 55,
            static_cast<unsigned>(now - start), static_cast<unsigned>(now));
  return any;
}

void beforeWait(uintptr_t, McEventWait *wait, int *timeoutMs) {
  prepareWait(g_main_context_default(), timeoutMs);
  for (const GPollFD &fd : g_engine.fds) McEventWait_addFd(wait, fd.fd, fd.events);
}

void afterWake(uintptr_t, McEventWait *) { firePass(); }

const McEventWaitHook kHook{0, beforeWait, afterWake};

// Web notifications: the trusted origins that config.ini lists by address may show them from
// the start, as the box asks no one; their pages need not ask (which the engine allows only on a
// pointer action, and the remote's keys are none). Other pages ask, and their views decide.
void initializeNotificationPermissions(WebKitWebContext *context, gpointer) {
  GList *allowed = nullptr;
  const char *listed = sdk_ini_getString("js-trusted-origins");
  std::string list = listed ? listed : "";
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = list.substr(start, comma - start);
    start = comma + 1;
    entry.erase(0, entry.find_first_not_of(" \t"));
    while (!entry.empty() && (std::isspace(static_cast<unsigned char>(entry.back())) || entry.back() == '/'))
      entry.pop_back();
    if (entry.find("://") == std::string::npos) continue;  // a scheme or "*": no single origin
    if (WebKitSecurityOrigin *origin = webkit_security_origin_new_for_uri(entry.c_str())) {
      SDK_LOG("debug-webcore-level", 7, "[WEB] notifications allowed to %s\n", entry.c_str());
      allowed = g_list_prepend(allowed, origin);
    }
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

// The context keeps all the engine's data (local storage, IndexedDB, caches, HSTS) under the
// box's storage base, never under the user's home directory, and asks pages in the box's
// language.
WebKitWebContext *makeWebContext() {
  std::string base;
  WebKitWebsiteDataManager *manager = nullptr;
  if (zqk::storageHostDirectory(base)) {
    const std::string cache = base + "/cache";
    manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    // Nowhere to write: the engine keeps its data in memory.
    SDK_LOG("debug-webcore-level", 1, "[WEB] no storage base: the engine keeps its data in memory\n");
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (!context) return nullptr;
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(initializeNotificationPermissions),
                   nullptr);
  const gchar *const languages[] = {kLanguage, nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  SDK_LOG("debug-webcore-level", 7, "[WEB] engine data under %s\n", base.empty() ? "(memory)" : base.c_str());
  return context;
}

void (*g_toolkitStarted)(void) = nullptr;

void toolkitStarted() {
  if (auto done = std::exchange(g_toolkitStarted, nullptr)) done();
}

bool makeContext() {
  // Without a display GTK is not touched at all: a half-initialised toolkit would still
  // change the process (locale, exit handlers) for nothing.
  const char *display = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    SDK_LOG("debug-webcore-level", 1, "[WEB] no display: the engine cannot start\n");
    toolkitStarted();
    return false;
  }
  // Page fonts, before the toolkit and the web processes read the fontconfig file.
  if (const char *fonts = std::getenv("FONTCONFIG_FILE"); fonts && *fonts && std::strcmp(fonts, WebEngine_pageFontConfigPath()) == 0)
    WebEngine_writePageFonts();
  zqk::registerStartTheme();  // before the toolkit reads its theme
  const bool started = gtk_init_check(nullptr, nullptr);
  toolkitStarted();  // its X connection is open and its settings read: other connections may open
  if (!started) {
    SDK_LOG("debug-webcore-level", 1, "[WEB] no display: the engine cannot start\n");
    return false;
  }
  g_engine.gtkReady = true;
  jscore_engine_prepare();  // before anything makes a script context
  // A context of our own (never the default one), made before the box's first script-engine
  // call: otherwise the engine does not take this thread for its main thread.
  WebKitWebContext *context = makeWebContext();
  if (!context) return false;
  if (zqk::setupBridge(context) != 0)
    SDK_LOG("debug-webcore-level", 1, "[WEB] pages get no box objects: the bridge is not available\n");
  zqk::registerUiScheme(context);
  zqk::registerThumbnailScheme(context);
  zqk::registerCarouselSchemes(context);
  g_engine.context = context;
  g_engine.thread = std::this_thread::get_id();
  zqk::settleToolkitThemeLater();
  // Proxy, TLS policy and the box's cookie file, before any page loads.
  webnet::configureContext(context);
  // The network process starts now and gets ready while the middleware comes up, not when the
  // home page asks for its first file: a look-up of the local host, answered from the host
  // table without any traffic, is the engine's smallest request of it.
  webkit_web_context_prefetch_dns(context, "localhost");
  return true;
}

}  // namespace

namespace zqk {

bool isEngineThread() { return onEngineThread(); }

int serveStartupRound(int followMs, int idleMs, bool (*done)()) {
  serveBridgeNow();
  if (WebEngine_iterate(0) <= 0 || followMs <= 0) return 0;
  const int64_t start = sdk_time_getMs();
  int64_t lastWork = start;
  for (;;) {
    const int64_t now = sdk_time_getMs();
    if (now - lastWork >= idleMs || now - start >= followMs || (done && done())) break;
    // The bridge's sockets are not among GLib's descriptors yet: short waits, the bridge
    // served after each.
    const uint64_t served = jsbridge_requests_served();
    const bool glibWork = WebEngine_iterate(1) > 0;
    serveBridgeNow();
    if (glibWork || jsbridge_requests_served() != served) lastWork = sdk_time_getMs();
  }
  return static_cast<int>(sdk_time_getMs() - start);
}

int parseSleepTime(const char *value) {
  if (!value || !std::isdigit(static_cast<unsigned char>(value[0]))) return -1;
  long ms = 0;
  for (const char *p = value; std::isdigit(static_cast<unsigned char>(*p)) && ms < kMaxSleepMs; ++p)
    ms = ms * 10 + (*p - '0');
  return static_cast<int>(std::min<long>(ms, kMaxSleepMs));
}

}  // namespace zqk

extern "C" {

void WebEngine_onToolkitStarted(void (*done)(void)) { g_toolkitStarted = done; }

int WebEngine_useProcessLocale(void) {
  // The toolkit's start would set the locale itself, on the middleware thread, while the UI
  // thread opens the window through Xlib, which converts the window's title and opens its
  // input method through the locale's data: set here once, the toolkit leaves it alone.
  gtk_disable_setlocale();
  return std::setlocale(LC_ALL, "") ? 0 : -1;
}

int WebEngine_prepare(void) {
  if (g_engine.shutDown) return -1;
  if (g_engine.context) return std::this_thread::get_id() == g_engine.thread ? 0 : -1;
  return makeContext() ? 0 : -1;
}

int WebEngine_start(void) {
  if (g_engine.shutDown) return -1;
  if (g_engine.context && std::this_thread::get_id() != g_engine.thread) {
    SDK_LOG("debug-webcore-level", 1, "[WEB] WebEngine_start on another thread than the engine's\n");
    return -1;
  }
  if (g_engine.started) return 0;
  if (McEventLoop_getCurrentId() == 0) return -1;
  if (!g_engine.context && !makeContext()) return -1;
  g_engine.sleepMs = zqk::parseSleepTime(sdk_ini_getString("sleep-time"));
  if (!g_main_context_acquire(g_main_context_default())) {
    SDK_LOG("debug-webcore-level", 1, "[WEB] another thread owns the GLib main context\n");
    return -1;
  }
  g_engine.acquired = true;
  if (McEventLoop_setWaitHook(&kHook) != 0) {
    g_main_context_release(g_main_context_default());
    g_engine.acquired = false;
    return -1;
  }
  zqk::watchBridge(true);
  g_engine.started = true;
  SDK_LOG("debug-webcore-level", 7, "[WEB] engine started on loop %d\n", McEventLoop_getCurrentId());
  return 0;
}

void WebEngine_stop(void) {
  if (!g_engine.started || !onEngineThread()) return;
  zqk::watchBridge(false);
  McEventLoop_setWaitHook(nullptr);
  if (g_engine.acquired) g_main_context_release(g_main_context_default());
  g_engine.acquired = false;
  g_engine.started = false;
}

void WebEngine_shutdown(void) {
  if (!g_engine.context || !onEngineThread()) return;
  WebEngine_stop();
  zqk::closeBridge();
  webnet::saveCookies(true);
  ThumbnailService_clearCache();  // changed Thumbs.db files are written back
  webnet::releaseContext();
  // Let the context's pending work finish before it goes.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  g_object_unref(g_engine.context);
  g_engine.context = nullptr;
  g_engine.shutDown = true;
}

WebKitWebContext *WebEngine_context(void) { return g_engine.context; }

int WebEngine_iterate(int mayBlockMs) {
  if (!onEngineThread()) return -1;
  GMainContext *ctx = g_main_context_default();
  // Between a stop and the next start the thread takes the context only for this round.
  const bool borrowed = !g_main_context_is_owner(ctx);
  if (borrowed && !g_main_context_acquire(ctx)) return -1;
  if (mayBlockMs > 0 && !g_engine.firing) {
    int timeout = mayBlockMs;
    if (!prepareWait(ctx, &timeout) && timeout != 0) {
      std::vector<GPollFD> fds = g_engine.fds;
      g_poll(fds.data(), static_cast<guint>(fds.size()), timeout);
    }
  }
  const bool any = firePass();
  if (borrowed) g_main_context_release(ctx);
  return any ? 1 : 0;
}

void WebEngine_fireTimers(void) {
  if (onEngineThread()) WebEngine_iterate(0);
}

void WebEngine_serveStartup(void) {
  if (!onEngineThread() || g_engine.shutDown) return;
  // Until MainFrame's web process has greeted the bridge, its start is a chain of exchanges
  // with this thread (its launch, its initialisation, the extension's greeting), each waiting
  // for a round. One round per start-up step would move it one exchange per step: a round
  // that finds work follows the chain for a few ms instead.
  const int follow = zqk::webProcessGreeted() ? 0 : std::min(kStartupFollowRoundMs, g_engine.startupFollowLeftMs);
  g_engine.startupFollowLeftMs -= zqk::serveStartupRound(follow, kStartupFollowIdleMs, zqk::webProcessGreeted);
}

int WebEngine_serveStartupWhile(int (*busy)(void *), void *arg) {
  if (!busy || !onEngineThread() || g_engine.shutDown) return -1;
  while (busy(arg)) {
    zqk::serveBridgeNow();
    WebEngine_iterate(1);
  }
  zqk::serveBridgeNow();
  return 0;
}

const char *WebEngine_bridgeSocketPath(void) { return zqk::bridgeSocketPath(); }

int WebEngine_isEngineThread(void) { return onEngineThread() ? 1 : 0; }

}  // extern "C"
