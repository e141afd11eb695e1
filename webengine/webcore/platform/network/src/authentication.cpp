// HTTP authentication of the engine's views: a server's 401 or a proxy's 407 asks the user in
// the browser application's "webPrompt" page widget without blocking the engine. The request is
// kept while the widget is shown; when the widget is hidden again its answer completes it.
// Confirmed answers are kept per address for the rest of the run (memory only, never logged).
#include "web_network.h"

#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace webnet {
namespace {

// Slots and data words of the "browserapp" table used here.
constexpr int kPromptWidgetWord = 16;
constexpr int kGetStatus = 19;
constexpr int kFindByName = 20;
constexpr int kShow = 21;
constexpr int kMinimize = 22;
constexpr int kSetTitle = 28;
constexpr int kGetMessage = 29;
constexpr int kSetMessage = 30;
constexpr int kGetSelected = 31;
constexpr int kSetSelected = 32;
constexpr int kGetName = 49;
constexpr int kShownBit = 0x10;
constexpr guint kWatchMs = 100;
constexpr char kWidgetName[] = "webPrompt";

struct Pending {
  WebKitAuthenticationRequest *request = nullptr;  // a reference of ours
  WebKitWebView *web = nullptr;                    // null once the view is gone
  std::string key;
  gulong cancelledHandler = 0;
};

struct AuthState {
  std::map<std::string, std::string> credentials;  // key -> user ":" password
  std::deque<Pending> queue;                       // the front one is being asked while shown
  bool asking = false;
  int widget = 0;
  guint watch = 0;
  void (*starter)() = nullptr;  // makes the widget's page ready (the dialog views)
} g_auth;

void **browserapp() { return static_cast<void **>(sdk_getBrowserappOps()); }

template <typename F>
F slot(void **table, int index) {
  return table ? reinterpret_cast<F>(table[index]) : nullptr;
}

// The widget's id: the one kept in the table's data word while it still names "webPrompt",
// else looked up by name (and kept). 0 when there is none.
int promptWidget() {
  void **table = browserapp();
  if (!table) return 0;
  const int cached = static_cast<int>(reinterpret_cast<uintptr_t>(table[kPromptWidgetWord]));
  if (cached > 0) {
    if (auto getName = slot<const char *(*)(int)>(table, kGetName)) {
      const char *name = getName(cached);
      if (name && std::strcmp(name, kWidgetName) == 0) return cached;
    }
  }
  auto find = slot<int (*)(const char *)>(table, kFindByName);
  const int id = find ? find(kWidgetName) : 0;
  if (id > 0) table[kPromptWidgetWord] = reinterpret_cast<void *>(static_cast<uintptr_t>(id));
  return id;
}

std::u16string toUtf16(const char *text) {
  std::u16string out;
  glong n = 0;
  if (gunichar2 *units = g_utf8_to_utf16(text, -1, nullptr, &n, nullptr)) {
    out.assign(reinterpret_cast<const char16_t *>(units), static_cast<size_t>(n));
    g_free(units);
  }
  return out;
}

std::string toUtf8(const uint16_t *units) {
  if (!units) return {};
  glong n = 0;
  while (units[n]) ++n;
  std::string out;
  if (gchar *text = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(units), n, nullptr, nullptr, nullptr)) {
    out = text;
    g_free(text);
  }
  return out;
}

// The key of the kept answers: the protection space (server or proxy, port, realm). The view's
// address is not known reliably at the time of a challenge, and one answer serves every
// address of a realm, as the engine itself reuses it.
std::string keyFor(WebKitAuthenticationRequest *request) {
  const char *host = webkit_authentication_request_get_host(request);
  const char *realm = webkit_authentication_request_get_realm(request);
  return std::string(webkit_authentication_request_is_for_proxy(request) ? "proxy " : "server ") +
         (host ? host : "") + ':' + std::to_string(webkit_authentication_request_get_port(request)) + ' ' +
         (realm ? realm : "");
}

// Views whose load answered a proxy challenge, with the address they were loading. The
// engine resends such a request to the proxy's own address instead of the page's, so the page
// is loaded once more when that load ends; by then the engine sends the proxy account at once.
std::map<WebKitWebView *, std::string> g_loading, g_redo;

void forgetView(gpointer, GObject *gone) {
  for (Pending &p : g_auth.queue)
    if (G_OBJECT(p.web) == gone) p.web = nullptr;
  g_loading.erase(reinterpret_cast<WebKitWebView *>(gone));
  g_redo.erase(reinterpret_cast<WebKitWebView *>(gone));
}

void onLoadChanged(WebKitWebView *web, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) {
    const char *uri = webkit_web_view_get_uri(web);
    g_loading[web] = uri ? uri : "";
  } else if (event == WEBKIT_LOAD_FINISHED) {
    auto redo = g_redo.find(web);
    if (redo == g_redo.end()) return;
    const std::string uri = redo->second;
    g_redo.erase(redo);
    if (uri.empty()) return;
    SDK_LOG("debug-webcore-level", 7, "[WEB] loaded again through the proxy with its account\n");
    webkit_web_view_load_uri(web, uri.c_str());
  }
}

void noteProxyAnswer(WebKitWebView *web) {
  if (!web) return;
  auto loading = g_loading.find(web);
  if (loading != g_loading.end()) g_redo[web] = loading->second;
}

void answer(WebKitAuthenticationRequest *request, const std::string &user, const std::string &password) {
  WebKitCredential *credential =
      webkit_credential_new(user.c_str(), password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, credential);
  webkit_credential_free(credential);
}

void answerFromMap(WebKitAuthenticationRequest *request, const std::string &stored) {
  const size_t colon = stored.find(':');
  answer(request, stored.substr(0, colon), colon == std::string::npos ? "" : stored.substr(colon + 1));
}

// Without credentials: the 401 or 407 response reaches the view as the page.
void goOnWithout(WebKitAuthenticationRequest *request) { webkit_authentication_request_authenticate(request, nullptr); }

void release(Pending &p) {
  if (p.cancelledHandler) g_signal_handler_disconnect(p.request, p.cancelledHandler);
  g_object_unref(p.request);
}

void askNext();

// The widget was hidden: its result slot says whether the user confirmed.
void finishFront() {
  Pending p = g_auth.queue.front();
  g_auth.queue.pop_front();
  g_auth.asking = false;
  void **table = browserapp();
  const int id = g_auth.widget;
  auto getSelected = slot<int (*)(int)>(table, kGetSelected);
  auto getMessage = slot<const uint16_t *(*)(int, int)>(table, kGetMessage);
  auto setMessage = slot<void (*)(int, int, const uint16_t *)>(table, kSetMessage);
  const bool confirmed = getSelected && getSelected(id) != 0;
  if (confirmed && getMessage) {
    const std::string user = toUtf8(getMessage(id, 0));
    const std::string password = toUtf8(getMessage(id, 1));
    g_auth.credentials[p.key] = user + ":" + password;
    SDK_LOG("debug-webcore-level", 7, "[WEB] credentials entered for %s\n",
            webkit_authentication_request_get_host(p.request));
    answer(p.request, user, password);
    if (webkit_authentication_request_is_for_proxy(p.request)) noteProxyAnswer(p.web);
  } else {
    SDK_LOG("debug-webcore-level", 7, "[WEB] credentials prompt left without an answer\n");
    goOnWithout(p.request);
  }
  // The widget keeps no password once it is read.
  if (setMessage) {
    setMessage(id, 0, nullptr);
    setMessage(id, 1, nullptr);
  }
  release(p);
  askNext();
}

gboolean watchWidget(gpointer) {
  if (!g_auth.asking) {
    g_auth.watch = 0;
    return G_SOURCE_REMOVE;
  }
  void **table = browserapp();
  auto getStatus = slot<int (*)(int, const char *)>(table, kGetStatus);
  // A widget that went away counts as left without an answer.
  const bool gone = !table || promptWidget() != g_auth.widget;
  const bool shown = !gone && getStatus && (getStatus(g_auth.widget, nullptr) & kShownBit);
  if (shown) return G_SOURCE_CONTINUE;
  if (gone) {
    if (table) table[kPromptWidgetWord] = nullptr;
    g_auth.widget = 0;
  }
  g_auth.watch = 0;
  finishFront();
  return G_SOURCE_REMOVE;
}

// Shows the widget for the front request; requests the map answers now, or that find no
// widget, are settled at once.
void askNext() {
  while (!g_auth.asking && !g_auth.queue.empty()) {
    Pending &p = g_auth.queue.front();
    const int id = promptWidget();
    void **table = browserapp();
    auto setTitle = slot<void (*)(int, const char *)>(table, kSetTitle);
    auto setMessage = slot<void (*)(int, int, const uint16_t *)>(table, kSetMessage);
    auto setSelected = slot<void (*)(int, int)>(table, kSetSelected);
    auto show = slot<int (*)(int)>(table, kShow);
    if (id <= 0 || !setTitle || !setMessage || !setSelected || !show) {
      SDK_LOG("debug-webcore-level", 3, "[WEB] no %s page widget: the request goes on without credentials\n",
              kWidgetName);
      Pending done = p;
      g_auth.queue.pop_front();
      goOnWithout(done.request);
      release(done);
      continue;
    }
    // The widget's page waits until a dialog is first asked for: this is one, so it starts.
    if (g_auth.starter) g_auth.starter();
    const std::u16string user = toUtf16("User:"), password = toUtf16("PassWord:");
    setTitle(id, "Input");
    setMessage(id, 0, reinterpret_cast<const uint16_t *>(user.c_str()));
    setMessage(id, 1, reinterpret_cast<const uint16_t *>(password.c_str()));
    setSelected(id, 0);
    show(id);
    g_auth.widget = id;
    g_auth.asking = true;
    SDK_LOG("debug-webcore-level", 7, "[WEB] credentials asked for %s in %s\n",
            webkit_authentication_request_get_host(p.request), kWidgetName);
    if (!g_auth.watch) g_auth.watch = g_timeout_add(kWatchMs, watchWidget, nullptr);
  }
}

// The engine gave the request up (the load stopped): it leaves the queue, and a prompt shown
// for it is hidden.
void onCancelled(WebKitAuthenticationRequest *request, gpointer) {
  for (auto it = g_auth.queue.begin(); it != g_auth.queue.end(); ++it) {
    if (it->request != request) continue;
    const bool front = it == g_auth.queue.begin() && g_auth.asking;
    Pending p = *it;
    g_auth.queue.erase(it);
    if (front) {
      g_auth.asking = false;
      void **table = browserapp();
      if (auto minimize = slot<int (*)(int)>(table, kMinimize); minimize && g_auth.widget > 0)
        minimize(g_auth.widget);
    }
    release(p);
    askNext();
    return;
  }
}

gboolean onAuthenticate(WebKitWebView *web, WebKitAuthenticationRequest *request, gpointer) {
  const bool proxy = webkit_authentication_request_is_for_proxy(request);
  const bool retry = webkit_authentication_request_is_retry(request);
  const std::string key = keyFor(request);
  const char *realm = webkit_authentication_request_get_realm(request);
  SDK_LOG("debug-webcore-level", 7, "[WEB] %s challenge from %s:%u, realm \"%s\"%s\n", proxy ? "proxy" : "server",
          webkit_authentication_request_get_host(request), webkit_authentication_request_get_port(request),
          realm ? realm : "", retry ? " (again)" : "");
  // An answer given before for this address, unless the server has just refused it.
  auto known = g_auth.credentials.find(key);
  if (known != g_auth.credentials.end() && !retry) {
    answerFromMap(request, known->second);
    if (proxy) noteProxyAnswer(web);
    return TRUE;
  }
  // A first proxy challenge is answered with the configured proxy account.
  const char *proxyUser = sdk_ini_getString("proxy-user");
  if (proxy && !retry && proxyUser && *proxyUser) {
    const char *proxyPassword = sdk_ini_getString("proxy-passwd");
    answer(request, proxyUser, proxyPassword ? proxyPassword : "");
    noteProxyAnswer(web);
    return TRUE;
  }
  Pending p;
  p.request = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request));
  p.key = key;
  p.web = web;
  p.cancelledHandler = g_signal_connect(request, "cancelled", G_CALLBACK(onCancelled), nullptr);
  g_auth.queue.push_back(p);
  askNext();
  return TRUE;
}

}  // namespace

void connectAuthentication(WebKitWebView *web) {
  if (!web) return;
  g_signal_connect(web, "authenticate", G_CALLBACK(onAuthenticate), nullptr);
  g_signal_connect(web, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  g_object_weak_ref(G_OBJECT(web), forgetView, nullptr);
}

void setPromptStarter(void (*start)()) { g_auth.starter = start; }

void forgetCredentials() {
  while (!g_auth.queue.empty()) {
    Pending p = g_auth.queue.front();
    g_auth.queue.pop_front();
    goOnWithout(p.request);
    release(p);
  }
  g_auth.asking = false;
  if (g_auth.watch) g_source_remove(std::exchange(g_auth.watch, 0));
  g_auth.credentials.clear();
  g_auth.widget = 0;
}

}  // namespace webnet
