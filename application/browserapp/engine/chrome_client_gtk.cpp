// The chrome client's engine side: the view's signals for script dialogs, window opening and
// closing, handed to the browser application.
#include "mc_event.h"
#include "web_browser.h"
#include "web_chrome_client.h"
#include "web_engine.h"
#include "web_key_events.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

// The browser window's name: the embedding layer's view name, else the one attached.
const char *nameOf(WebKitWebView *web) {
  if (const char *name = WebBrowser_viewNameOf(web)) return name;
  return static_cast<const char *>(g_object_get_data(G_OBJECT(web), "tavrix-view-name"));
}

int kindOf(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: return WEB_CHROME_ALERT;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: return WEB_CHROME_CONFIRM;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return WEB_CHROME_PROMPT;
    default: return 0;
  }
}

// A script dialog of a page. The page's web process waits for the answer; the box sends it
// nothing meanwhile (its views' keys and system events wait in their queues, and a request
// that was waiting for it gives up), and runs the dialog from loop 1 once whatever asked the
// page (a key's dispatch, for example) has unwound: a dialog run inside that request would
// hold the key's sender, and every key after it, until the dialog ends.
struct PendingDialog {
  WebKitWebView *web;
  WebKitScriptDialog *dialog;
  uint64_t page;
  int handlerId;  // the loop-1 handler that runs it, 0 when GLib does
};

int g_dialogsOpen = 0;  // asked for and not yet answered
constexpr int kRunDialog = 0x4F01;  // the loop-1 message that runs a pending dialog

void answer(WebKitScriptDialog *dialog) {
  const char *message = webkit_script_dialog_get_message(dialog);
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      WebChromeClient_alert(message);
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, WebChromeClient_confirm(message) != 0);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      const char *initial = webkit_script_dialog_prompt_get_default_text(dialog);
      gunichar2 *wide = g_utf8_to_utf16(initial ? initial : "", -1, nullptr, nullptr, nullptr);
      const uint16_t *reply = nullptr;
      if (WebChromeClient_prompt(message, reinterpret_cast<const uint16_t *>(wide), &reply)) {
        char *text = reply ? g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(reply), -1, nullptr, nullptr, nullptr)
                           : nullptr;
        webkit_script_dialog_prompt_set_text(dialog, text ? text : "");
        g_free(text);
      }
      // Not confirmed: no text is set, and the page's prompt() answers null.
      g_free(wide);
      break;
    }
    default:
      break;
  }
}

gboolean runDialog(gpointer data) {
  auto *p = static_cast<PendingDialog *>(data);
  if (p->handlerId) McEventLoop_removeHandler(p->handlerId);
  answer(p->dialog);
  webkit_script_dialog_close(p->dialog);
  webkit_script_dialog_unref(p->dialog);
  WebKey_setPageBlocked(p->page, 0, WebEngine_bridgeServer);
  g_object_unref(p->web);
  delete p;
  --g_dialogsOpen;
  return G_SOURCE_REMOVE;
}

gboolean onScriptDialog(WebKitWebView *web, WebKitScriptDialog *dialog) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;  // the engine's own answer
  const int kind = kindOf(type);
  if (kind && WebChromeClient_answerForDialogPage(nameOf(web), kind, webkit_script_dialog_get_message(dialog))) {
    // A dialog page's own dialog: not confirmed and no text, so confirm() answers false and
    // prompt() null.
    if (kind == WEB_CHROME_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  if (g_dialogsOpen > 0) {
    // One dialog at a time: the box has one modal run, and a dialog asked for by a dialog page
    // could never paint while that page's web process waits. Dismissed at once: alert returns,
    // confirm answers false, prompt null.
    WebChromeClient_dismissed(webkit_script_dialog_get_message(dialog));
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  ++g_dialogsOpen;
  const uint64_t page = webkit_web_view_get_page_id(web);
  WebKey_setPageBlocked(page, 1, WebEngine_bridgeServer);
  auto *p = new PendingDialog{WEBKIT_WEB_VIEW(g_object_ref(web)), webkit_script_dialog_ref(dialog), page, 0};
  // A message to loop 1 runs only once the loop's current message is done; GLib alone would
  // run it inside any wait that iterates it. Without a loop (the engine driven by GLib alone)
  // GLib runs it.
  const McEventHandler handler{reinterpret_cast<uintptr_t>(p), [](uintptr_t user, int, uintptr_t, uintptr_t) {
                                 runDialog(reinterpret_cast<gpointer>(user));
                                 return 0;
                               }};
  const int loopId = McEventLoop_getCurrentId();
  p->handlerId = loopId > 0 ? McEventLoop_addHandler(&handler, __FILE__, __LINE__) : 0;
  if (!p->handlerId || !McEvent_post(loopId, p->handlerId, kRunDialog, 0, 0)) {
    if (p->handlerId) McEventLoop_removeHandler(p->handlerId);
    p->handlerId = 0;
    g_idle_add(runDialog, p);
  }
  return TRUE;
}

GtkWidget *onCreate(WebKitWebView *, WebKitNavigationAction *action) {
  WebKitURIRequest *request = webkit_navigation_action_get_request(action);
  const char *url = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char *frame = webkit_navigation_action_get_frame_name(action);
  // The page gets no handle back: a page widget runs in a web process of its own, which a view
  // returned here would have to share with its opener.
  WebChromeClient_openWindow(frame, url);
  return nullptr;
}

void onClose(WebKitWebView *web) {
  const char *name = nameOf(web);
  if (name && *name) {
    WebChromeClient_closeWindow(name, webkit_web_view_get_title(web));
  } else {
    WebChromeClient_closeWindowByUrl(webkit_web_view_get_uri(web), webkit_web_view_get_title(web));
  }
}

}  // namespace

extern "C" void WebChromeClient_install(void) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Every engine view of the process takes these as its class handlers: a view needs no
  // connection of its own, and a handler a view connects itself still comes first.
  const GType type = WEBKIT_TYPE_WEB_VIEW;
  g_type_class_ref(type);  // kept for the life of the process
  g_signal_override_class_handler("script-dialog", type, G_CALLBACK(onScriptDialog));
  g_signal_override_class_handler("create", type, G_CALLBACK(onCreate));
  g_signal_override_class_handler("close", type, G_CALLBACK(onClose));
}

extern "C" int WebChromeClient_attach(WebKitWebView *web, const char *viewName) {
  if (!web) return 0;
  WebChromeClient_install();
  g_object_set_data_full(G_OBJECT(web), "tavrix-view-name", g_strdup(viewName ? viewName : ""), g_free);
  return 1;
}
