// Which web process a view's page runs in, the late start of the dialog views, and the
// process ids the web processes report.
#include "view_internal.h"

#include "sdk_print.h"

#include <cstring>
#include <string>
#include <utility>

namespace webview {

namespace {

// The message the web-process extension sends each new page's view: (int32 process id).
constexpr char kProcessIdMessage[] = "box-process-id";

bool g_dialogsStarted = false;

enum class Group { kOwn, kFrames, kDialogs };

Group groupOf(const WebBrowserView *v) {
  if (v->isMainFrame || v->isEventFrame) return Group::kFrames;
  if (v->isDialogView) return Group::kDialogs;
  return Group::kOwn;
}

gboolean onUserMessage(WebKitWebView *, WebKitUserMessage *message, gpointer user) {
  const char *name = webkit_user_message_get_name(message);
  if (!name || std::strcmp(name, kProcessIdMessage) != 0) return FALSE;
  GVariant *parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT32)) return TRUE;
  auto *view = static_cast<WebBrowserView *>(user);
  view->processId = g_variant_get_int32(parameters);
  WEBCLIENT_LOG(10, "[WebClient] %s runs in web process %d\n", view->name.c_str(), view->processId);
  return TRUE;
}

}  // namespace

WebKitWebView *processPartner(const WebBrowserView *view) {
  const Group group = groupOf(view);
  if (group == Group::kOwn) return nullptr;
  for (WebBrowserView *v : allViews())
    if (v != view && v->web && groupOf(v) == group) return v->web;
  return nullptr;
}

void watchProcessId(WebBrowserView *view) {
  g_signal_connect(view->web, "user-message-received", G_CALLBACK(onUserMessage), view);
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

void resetDialogViews() { g_dialogsStarted = false; }

}  // namespace webview

using namespace webview;

extern "C" {

int WebBrowser_isDialogViewName(const char *viewName) {
  if (!viewName) return 0;
  for (const char *name : {"PageWidget::webAlert", "PageWidget::webConfirm", "PageWidget::webPrompt"})
    if (std::strcmp(viewName, name) == 0) return 1;
  return 0;
}

void WebBrowser_startDialogViews(void) { startDialogViews("because a dialog was asked for"); }

int WebBrowser_getProcessId(WebBrowserView *view) { return view ? view->processId : 0; }

const char *WebBrowser_viewNameOf(void *engineView) {
  if (!engineView) return nullptr;
  for (WebBrowserView *v : allViews())
    if (v->web == engineView) return v->name.c_str();
  return nullptr;
}

}  // extern "C"
