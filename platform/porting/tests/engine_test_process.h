// Shared by the tests that run engine views of their own: as the box's views do, a view hears
// its page's report of the web process it runs in ("box-process-id", sent by the box's
// web-process extension) and binds the page to that process's bridge connection. A frame's
// open in an unbound page waits up to 3 s for the binding before the bridge refuses it.
#pragma once

#include "jsbridge.h"

#include <webkit2/webkit2.h>

#include <cstring>

inline void bindPageToItsProcess(WebKitWebView *view) {
  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView *web, WebKitUserMessage *message, gpointer) -> gboolean {
                     GVariant *parameters = webkit_user_message_get_parameters(message);
                     if (std::strcmp(webkit_user_message_get_name(message), "box-process-id") != 0 || !parameters ||
                         !g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT32))
                       return FALSE;
                     jsbridge_set_page_process(webkit_web_view_get_page_id(web), g_variant_get_int32(parameters));
                     return TRUE;
                   }),
                   nullptr);
}
