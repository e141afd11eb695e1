// Web notifications shown as page widgets (notifications.cpp).
#pragma once

#include "view_internal.h"

#include <string>

namespace webview {

// Answers the view's notifications and its pages' requests to show them.
void connectNotificationSignals(WebBrowserView *view);
// A view closed: when it is a notification's widget, the notification's page gets "close".
void notificationWidgetClosed(const std::string &viewName);
// Notifications whose widget is open.
int shownNotifications();

// Every byte outside A-Z, a-z, 0-9 and "-._~" as %XX.
std::string percentEncode(const std::string &text);
// At most maxBytes of UTF-8 text, cut before a whole character.
std::string cutText(const std::string &text, size_t maxBytes);

}  // namespace webview
