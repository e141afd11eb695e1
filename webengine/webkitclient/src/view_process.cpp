// Which web process a view's page runs in, the late start of the dialog views, and the
// process ids the web processes report.
#include "view_internal.h"
#include "web_network.h"

#include "sdk_ini.h"
#include "sdk_print.h"
#include "web_engine.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>

namespace webview {

namespace {

// The message the web-process extension sends each new page's view: (int32 process id).
constexpr char kProcessIdMessage[] = "box-process-id";

bool g_dialogsStarted = false;
bool g_dialogPagesLogged = false;

enum class Group { kOwn, kFrames, kDialogs };

Group groupOf(const WebBrowserView *v) {
  if (v->isMainFrame || v->isEventFrame) return Group::kFrames;
  if (v->isDialogView) return Group::kDialogs;
  return Group::kOwn;
}

// The script dialogs' views, each with the config key that may name a page of its own (the
// keys the control module reads when it makes the dialog widgets).
constexpr struct {
  const char *view, *key;
} kDialogViews[] = {{"PageWidget::webAlert", "webalert"},
                    {"PageWidget::webConfirm", "webconfirm"},
                    {"PageWidget::webPrompt", "webprompt"}};

// A dialog view shows the box's own page unless config.ini names one for it.
bool showsBuiltInDialogPage(const WebBrowserView &view) {
  for (const auto &d : kDialogViews)
    if (view.name == d.view) return sdk_ini_getString(d.key) == nullptr;
  return false;
}

}  // namespace

bool dialogPagesNamedInConfig() {
  // A key with an empty value leaves its dialog out: it names no page.
  for (const auto &d : kDialogViews)
    if (const char *url = sdk_ini_getString(d.key); url && *url) return true;
  return false;
}

namespace {

// The process id travels with the engine view: its page may report before a view takes it.
constexpr char kProcessIdKey[] = "box-process-id";

gboolean onUserMessage(WebKitWebView *web, WebKitUserMessage *message, gpointer) {
  const char *name = webkit_user_message_get_name(message);
  if (!name || std::strcmp(name, kProcessIdMessage) != 0) return FALSE;
  GVariant *parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT32)) return TRUE;
  const int pid = g_variant_get_int32(parameters);
  g_object_set_data(G_OBJECT(web), kProcessIdKey, GINT_TO_POINTER(pid));
  // The engine delivers a page's messages from the process that runs it, so this is where the
  // bridge learns which connection may speak for the page.
  jsbridge_set_page_process(webkit_web_view_get_page_id(web), pid);
  WEBCLIENT_LOG(10, "[WebClient] an engine view runs in web process %d\n", pid);
  for (WebBrowserView *v : allViews())
    if (v->web == web) logPageProcess(*v);
  return TRUE;
}

// Which trust class of pages an engine view's process hosts, and which engine views share a
// process (made related to each other): a number per process the box started.
constexpr char kUntrustedKey[] = "box-untrusted-process";
constexpr char kCommittedKey[] = "box-committed";
constexpr char kProcessGroupKey[] = "box-process-group";
int g_lastProcessGroup = 0;

int processGroupOf(WebKitWebView *web) { return web ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(web), kProcessGroupKey)) : 0; }

// MainFrame's and EventFrame's engine views made before their views (WebBrowser_prepareFrames).
struct Prepared {
  WebKitWebView *mainFrame = nullptr;
  WebKitWebView *eventFrame = nullptr;
} g_prepared;

// The web processes that hosted engine views since closed: the browser's end waits for them.
std::set<int> g_endingProcesses;

int processIdOf(WebKitWebView *web) { return web ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(web), kProcessIdKey)) : 0; }

// No other engine view, of a view or made ahead, shares the engine view's process.
bool aloneInProcess(WebKitWebView *web) {
  const int group = processGroupOf(web);
  for (WebBrowserView *v : allViews())
    if (v->web && v->web != web && processGroupOf(v->web) == group) return false;
  for (WebKitWebView *w : {g_prepared.mainFrame, g_prepared.eventFrame})
    if (w && w != web && processGroupOf(w) == group) return false;
  return true;
}

// A process's name, state and parent from /proc; false when it is gone.
bool readProcess(int pid, std::string *name, char *state, int *parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  *name = stat.substr(open + 1, close - open - 1);
  return std::sscanf(stat.c_str() + close + 1, " %c %d", state, parent) == 2;
}

// Whether a web process has ended: it is gone, is no child of the box any more (its id was
// taken again), or has ended and waits to be reaped by the engine.
bool processEnded(int pid) {
  std::string name;
  char state = 0;
  int parent = 0;
  return !readProcess(pid, &name, &state, &parent) || state == 'Z' || parent != getpid();
}

// Once no engine view is left, every web process of the box is one to end, also one that
// was still starting and never reported its id (the engine names its page processes so).
void noteAllWebProcesses() {
  DIR *proc = opendir("/proc");
  if (!proc) return;
  while (dirent *entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    std::string name;
    char state = 0;
    int parent = 0;
    if (pid > 0 && readProcess(pid, &name, &state, &parent) && parent == getpid() && state != 'Z' &&
        name.rfind("WebKitWebProces", 0) == 0)
      g_endingProcesses.insert(pid);
  }
  closedir(proc);
}

void dropPrepared() {
  for (WebKitWebView **w : {&g_prepared.eventFrame, &g_prepared.mainFrame}) {
    if (!*w) continue;
    noteClosingEngineView(*w);
    gtk_widget_destroy(GTK_WIDGET(*w));
    g_object_unref(*w);
    *w = nullptr;
  }
}

}  // namespace

WebKitWebView *processPartner(const WebBrowserView *view, bool untrusted) {
  const Group group = groupOf(view);
  // An untrusted page gets a process of its own; a trusted one shares only with trusted pages.
  if (group == Group::kOwn || untrusted) return nullptr;
  for (WebBrowserView *v : allViews())
    if (v != view && v->web && groupOf(v) == group && !engineViewUntrusted(v->web)) return v->web;
  return nullptr;
}

bool engineViewUntrusted(WebKitWebView *web) {
  if (!web) return false;
  return g_object_get_data(G_OBJECT(web), kUntrustedKey) || jsbridge_process_hosted_untrusted(processIdOf(web));
}

void markEngineViewUntrusted(WebKitWebView *web) {
  if (web) g_object_set_data(G_OBJECT(web), kUntrustedKey, GINT_TO_POINTER(1));
}

void noteEngineViewCommitted(WebKitWebView *web, const char *url) {
  if (!web) return;
  g_object_set_data(G_OBJECT(web), kCommittedKey, GINT_TO_POINTER(1));
  if (jsbridge_url_taints_process(url)) markEngineViewUntrusted(web);
}

int processClassFor(WebBrowserView *view, const char *url) {
  if (!view->web || !url || !*url || std::strcmp(url, "about:blank") == 0) return kSameProcess;
  const bool wantsUntrusted = jsbridge_url_taints_process(url) != 0;
  const bool untrusted = engineViewUntrusted(view->web);
  if (wantsUntrusted == untrusted) return kSameProcess;
  // An engine view that has shown nothing yet, alone in its process, takes the untrusted page
  // itself: the process has never hosted a trusted one.
  if (wantsUntrusted && !g_object_get_data(G_OBJECT(view->web), kCommittedKey) && aloneInProcess(view->web)) {
    markEngineViewUntrusted(view->web);
    return kSameProcess;
  }
  return wantsUntrusted ? kUntrustedProcess : kTrustedProcess;
}

void logPageProcess(const WebBrowserView &view) {
  const int pid = processIdOf(view.web);
  if (pid <= 0) return;
  WEBCLIENT_LOG(7, "[WebClient] %s: page %llu runs in web process %d (%s pages)\n", view.name.c_str(),
                static_cast<unsigned long long>(webkit_web_view_get_page_id(view.web)), pid,
                engineViewUntrusted(view.web) ? "untrusted" : "trusted");
}

WebKitWebView *newEngineView(WebBrowserView &view, WebKitWebView *related) {
  WebKitWebContext *context = engineContext();
  if (!context) return nullptr;
  ensureThemeSheet();  // pages start with the box's look
  WebKitSettings *engineSettings = webkit_settings_new();
  if (view.isMainFrame && iniYes("use-page-cache")) {
    view.settings.usesPageCache = true;
    const int capacity = iniInt("page-cache-capacity");
    WEBCLIENT_LOG(7, "[WebClient] page-cache-capacity=%d\n", capacity >= 3 && capacity <= 99 ? capacity : 2);
  }
  view.settings.apply(engineSettings);
  // The box's own dialog pages are opaque panels, which the engine draws right without its
  // compositor: their web process then makes no GL context at all (about 30 MiB less). A page
  // of the configuration's own may be transparent, and only the compositor clears what a
  // repaint leaves transparent. EventFrame's window is never shown (1 x 1 and hidden): its
  // page needs no compositor, whose start would hold up MainFrame's in their shared process.
  if (view.isEventFrame || (view.isDialogView && showsBuiltInDialogPage(view))) {
    webkit_settings_set_hardware_acceleration_policy(engineSettings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WEBCLIENT_LOG(7, "[WebClient] %s draws its page without the compositor\n", view.name.c_str());
  }
  webkit_settings_set_user_agent(engineSettings, engineUserAgent(view.userAgentFor(nullptr)).c_str());
  WebKitWebView *web = nullptr;
  if (related) {
    web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", engineSettings,
                                       "user-content-manager", userContentManager(), nullptr));
  } else {
    web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", engineSettings,
                                       "user-content-manager", userContentManager(), nullptr));
  }
  g_object_unref(engineSettings);
  if (!web) return nullptr;
  g_object_set_data(G_OBJECT(web), kProcessGroupKey,
                    GINT_TO_POINTER(related ? processGroupOf(related) : ++g_lastProcessGroup));
  g_signal_connect(web, "user-message-received", G_CALLBACK(onUserMessage), nullptr);
  webnet::connectAuthentication(web);  // 401 and 407 ask in the "webPrompt" widget
  return web;
}

WebKitWebView *takePreparedEngineView(const WebBrowserView *view) {
  WebKitWebView **slot = view->isMainFrame ? &g_prepared.mainFrame : view->isEventFrame ? &g_prepared.eventFrame : nullptr;
  return slot ? std::exchange(*slot, nullptr) : nullptr;
}

bool dialogViewsStarted() { return g_dialogsStarted; }

void startDialogViews(const char *why) {
  if (g_dialogsStarted) return;
  g_dialogsStarted = true;
  WEBCLIENT_LOG(7, "[WebClient] the dialog views start %s\n", why);
  // The first one starts the dialogs' web process; the others join it.
  for (WebBrowserView *v : allViews()) {
    if (!v->waitsForDialogStart) continue;
    v->waitsForDialogStart = false;
    if (v->makeEngineView() != 0) {
      WEBCLIENT_LOG(1, "[WebClient] no engine view for %s\n", v->name.c_str());
      continue;
    }
    if (!v->pendingUrl.empty()) v->openUrl(std::exchange(v->pendingUrl, std::string()).c_str());
  }
}

void noteDialogPageLoaded() {
  if (g_dialogPagesLogged) return;
  for (WebBrowserView *v : allViews())
    if (v->isDialogView && v->loadFinished != WEB_LOAD_FINISHED_DONE) return;
  g_dialogPagesLogged = true;
  sdk_logBootStage("dialog pages loaded");
  WebEngine_settleToolkitThemeSoon();  // the start-up is over: the toolkit gets its own theme
}

void resetDialogViews() { g_dialogsStarted = g_dialogPagesLogged = false; }

void dropPreparedEngineViews() { dropPrepared(); }

void noteClosingEngineView(WebKitWebView *web) {
  if (const int pid = processIdOf(web); pid > 0) g_endingProcesses.insert(pid);
}

void awaitEndedWebProcesses(int graceMs, int limitMs) {
  // A process that still hosts an engine view stays.
  if (allViews().empty()) noteAllWebProcesses();
  for (WebBrowserView *v : allViews()) g_endingProcesses.erase(processIdOf(v->web));
  const auto start = std::chrono::steady_clock::now();
  bool terminated = false;
  for (;;) {
    for (auto it = g_endingProcesses.begin(); it != g_endingProcesses.end();) {
      if (!processEnded(*it)) {
        ++it;
        continue;
      }
      jsbridge_forget_process(*it);
      it = g_endingProcesses.erase(it);
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    if (g_endingProcesses.empty() || spent >= std::chrono::milliseconds(limitMs)) break;
    if (!terminated && spent >= std::chrono::milliseconds(graceMs)) {
      // The engine may keep a process without pages for later ones: nothing of the box needs
      // it once the browser has gone.
      for (const int pid : g_endingProcesses) {
        WEBCLIENT_LOG(7, "[WebClient] web process %d hosts no view any more: ended\n", pid);
        kill(pid, SIGKILL);
      }
      terminated = true;
    }
    // The engine ends a page's process, and reaps it, from its own loop.
    if (WebEngine_iterate(20) < 0) break;
  }
  for (const int pid : g_endingProcesses)
    WEBCLIENT_LOG(1, "[WebClient] web process %d of closed views still runs after %d ms\n", pid, limitMs);
  if (g_endingProcesses.empty())
    WEBCLIENT_LOG(7, "[WebClient] the web processes of the closed views have ended\n");
  g_endingProcesses.clear();
}

}  // namespace webview

using namespace webview;

extern "C" {

int WebBrowser_isDialogViewName(const char *viewName) {
  if (!viewName) return 0;
  for (const auto &d : kDialogViews)
    if (std::strcmp(viewName, d.view) == 0) return 1;
  return 0;
}

void WebBrowser_startDialogViews(void) { startDialogViews("because a dialog was asked for"); }

int WebBrowser_getProcessId(WebBrowserView *view) {
  return view && view->web ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view->web), kProcessIdKey)) : 0;
}

void WebBrowser_prepareFrames(void) {
  if (!engineContext() || g_prepared.mainFrame) return;
  // Made as the views would make them, held until MainFrame and EventFrame take them. The
  // second, related to the first, starts their shared web process now.
  WebBrowserView mainFrame;
  mainFrame.isMainFrame = true;
  mainFrame.name = "MainFrame";
  WebBrowserView eventFrame;
  eventFrame.isEventFrame = true;
  eventFrame.name = "EventFrame";
  g_prepared.mainFrame = newEngineView(mainFrame, nullptr);
  if (!g_prepared.mainFrame) return;
  g_object_ref_sink(g_prepared.mainFrame);
  // A home page of an untrusted origin gets a process of its own from the start, beside
  // EventFrame's (the view would move it there at its first load otherwise).
  const char *home = sdk_ini_getString("homepage");
  const bool untrustedHome = home && jsbridge_url_taints_process(home);
  if (untrustedHome) markEngineViewUntrusted(g_prepared.mainFrame);
  if ((g_prepared.eventFrame = newEngineView(eventFrame, untrustedHome ? nullptr : g_prepared.mainFrame)))
    g_object_ref_sink(g_prepared.eventFrame);
  WEBCLIENT_LOG(7, "[WebClient] MainFrame's and EventFrame's engine views made, %s\n",
                untrustedHome ? "their web processes start" : "their web process starts");
}

const char *WebBrowser_viewNameOf(void *engineView) {
  if (!engineView) return nullptr;
  for (WebBrowserView *v : allViews())
    if (v->web == engineView) return v->name.c_str();
  return nullptr;
}

}  // extern "C"
