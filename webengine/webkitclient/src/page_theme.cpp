// The box's default style sheet in every page: one user style sheet of the shared content
// manager, rebuilt when a slot or the show-scrollbar switch changes. Middleware thread.
#include "view_internal.h"

#include "render_theme.h"
#include "web_engine.h"

#include <glib.h>

namespace webview {
namespace {

WebKitUserStyleSheet *g_sheet = nullptr;

gboolean refreshLater(gpointer) {
  applyThemeSheet();
  return G_SOURCE_REMOVE;
}

}  // namespace

void applyThemeSheet() {
  WebKitUserContentManager *manager = userContentManager();
  const bool scrollbars = browserappOption(kBrowserappShowScrollbars) != 0;
  WebKitUserStyleSheet *sheet =
      webkit_user_style_sheet_new(zqk::themeStyleSheet(scrollbars).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  if (g_sheet) {
    webkit_user_content_manager_remove_style_sheet(manager, g_sheet);
    webkit_user_style_sheet_unref(g_sheet);
  }
  g_sheet = sheet;
  webkit_user_content_manager_add_style_sheet(manager, g_sheet);
  WEBCLIENT_LOG(7, "[WEB] updateDefaultStyle end (scrollbars %s).\n", scrollbars ? "on" : "off");
}

void ensureThemeSheet() {
  if (!g_sheet) applyThemeSheet();
}

}  // namespace webview

extern "C" void WebBrowser_refreshTheme(void) {
  if (!webview::engineContext()) return;
  if (WebEngine_isEngineThread()) {
    webview::applyThemeSheet();
    return;
  }
  // Switched from another thread: the engine's thread rebuilds it in its next round.
  g_idle_add(webview::refreshLater, nullptr);
}
