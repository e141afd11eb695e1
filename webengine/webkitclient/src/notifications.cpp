// Web notifications as page widgets of the browser application: each one loads the UI image's
// "notification.htm" with its title and body in the query, in a small widget in the lower
// right of the screen. The page may close it (the widget goes), and the widget may close
// itself (the page gets "close"). Only trusted pages may show notifications.
#include "notifications.h"

#include "jsbridge.h"
#include "sdk_module.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace webview {

namespace {

constexpr size_t kMaxTextBytes = 1024;
constexpr size_t kMaxShown = 8;
constexpr char kWidgetPrefix[] = "PageWidget::";

struct Shown {
  WebKitNotification *notification;  // a reference while shown
  std::string name;
};
// Oldest first.
std::vector<Shown> &shown() {
  static std::vector<Shown> list;
  return list;
}
unsigned g_counter = 0;

void *const *browserapp() { return static_cast<void *const *>(sdk_getBrowserappOps()); }

template <typename F>
F slot(void *const *table, int index) {
  return reinterpret_cast<F>(table[index]);
}

// Closes the page widget of that name, when there is one.
void closeWidget(void *const *table, const std::string &name) {
  if (!table || !table[20] || !table[18]) return;
  const int id = slot<int (*)(const char *)>(table, 20)(name.c_str());
  if (id) slot<int (*)(int, const char *, int)>(table, 18)(id, name.c_str(), 1);
}

void forget(WebKitNotification *notification) {
  auto &list = shown();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->notification != notification) continue;
    g_signal_handlers_disconnect_by_data(notification, &list);
    g_object_unref(notification);
    list.erase(it);
    return;
  }
}

// The page (or the engine) closed the notification: its widget goes.
void onClosed(WebKitNotification *notification, gpointer) {
  std::string name;
  for (const Shown &s : shown())
    if (s.notification == notification) name = s.name;
  forget(notification);
  if (!name.empty()) closeWidget(browserapp(), name);
}

gboolean onShowNotification(WebKitWebView *, WebKitNotification *notification, gpointer) {
  void *const *table = browserapp();
  if (!table || !notification) {
    WEBCLIENT_LOG(4, "[WEB] notification not shown: no browser application\n");
    return TRUE;
  }
  const char *title = webkit_notification_get_title(notification);
  const char *body = webkit_notification_get_body(notification);
  std::string url = "ui:///notification.htm?title=" + percentEncode(cutText(title ? title : "", kMaxTextBytes)) +
                    "&body=" + percentEncode(cutText(body ? body : "", kMaxTextBytes)) + "&icon=";
  char name[64];
  std::snprintf(name, sizeof name, "notification%x%x", g_counter++,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(notification)));
  url += "&name=";
  url += name;

  forget(notification);  // shown again: its old widget is replaced below
  closeWidget(table, name);
  while (shown().size() >= kMaxShown) {  // the oldest makes room
    const Shown oldest = shown().front();
    g_object_ref(oldest.notification);
    forget(oldest.notification);
    closeWidget(table, oldest.name);
    webkit_notification_close(oldest.notification);
    g_object_unref(oldest.notification);
  }
  int id = 0;
  if (table[17]) slot<int (*)(int *, const char *, const char *)>(table, 17)(&id, name, url.c_str());
  auto call2 = [&](int index, int value) {
    if (table[index]) slot<void (*)(int, int)>(table, index)(id, value);
  };
  call2(41, 1);  // the widget takes no focus
  call2(42, 0);  // keys reach it in the first pass
  call2(25, 10);
  if (table[21]) slot<int (*)(int)>(table, 21)(id);
  if (table[23]) slot<int (*)(int, int, int)>(table, 23)(id, 920, 620);
  if (table[24]) slot<int (*)(int, int, int)>(table, 24)(id, 360, 100);
  WEBCLIENT_LOG(7, "[WEB] notification %s shown in widget %d\n", name, id);

  shown().push_back({WEBKIT_NOTIFICATION(g_object_ref(notification)), name});
  g_signal_connect(notification, "closed", G_CALLBACK(onClosed), &shown());
  return TRUE;
}

gboolean onPermissionRequest(WebKitWebView *web, WebKitPermissionRequest *request, gpointer) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  const char *uri = webkit_web_view_get_uri(web);
  if (uri && jsbridge_origin_is_trusted(uri)) {
    webkit_permission_request_allow(request);
  } else {
    WEBCLIENT_LOG(4, "[WEB] notifications refused to %s\n", uri ? uri : "(none)");
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

std::string percentEncode(const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string cutText(const std::string &text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
  return text.substr(0, end);
}

void connectNotificationSignals(WebBrowserView *view) {
  g_signal_connect(view->web, "show-notification", G_CALLBACK(onShowNotification), view);
  g_signal_connect(view->web, "permission-request", G_CALLBACK(onPermissionRequest), view);
}

void notificationWidgetClosed(const std::string &viewName) {
  if (viewName.compare(0, sizeof kWidgetPrefix - 1, kWidgetPrefix) != 0) return;
  const std::string name = viewName.substr(sizeof kWidgetPrefix - 1);
  for (const Shown &s : shown()) {
    if (g_ascii_strcasecmp(s.name.c_str(), name.c_str()) != 0) continue;
    WebKitNotification *notification = WEBKIT_NOTIFICATION(g_object_ref(s.notification));
    forget(notification);
    WEBCLIENT_LOG(7, "[WEB] notification %s closed by its widget\n", name.c_str());
    webkit_notification_close(notification);  // the page gets "close"
    g_object_unref(notification);
    return;
  }
}

int shownNotifications() { return static_cast<int>(shown().size()); }

}  // namespace webview
