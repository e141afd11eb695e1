// The chrome client's engine side: the view's signals for script dialogs, window opening and
// closing, handed to the browser application.
#include "web_chrome_client.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

// The browser window's name, kept with the engine view when it was attached.
const char *nameOf(WebKitWebView *web) {
  return static_cast<const char *>(g_object_get_data(G_OBJECT(web), "tavrix-view-name"));
}

gboolean onScriptDialog(WebKitWebView *, WebKitScriptDialog *dialog) {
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
      const uint16_t *answer = nullptr;
      if (WebChromeClient_prompt(message, reinterpret_cast<const uint16_t *>(wide), &answer)) {
        char *text = answer ? g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(answer), -1, nullptr, nullptr, nullptr)
                            : nullptr;
        webkit_script_dialog_prompt_set_text(dialog, text ? text : "");
        g_free(text);
      }
      // Not confirmed: no text is set, and the page's prompt() answers null.
      g_free(wide);
      break;
    }
    default:
      return FALSE;  // "leave this page?" questions: the engine's own answer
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
