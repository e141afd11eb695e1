// The window-system calls and embedding-layer entry points of the modules linked into the box.
// Entries stay null while their module is not built: the browser application then skips them.
#include "browser_bridge.h"
#include "gfx_window.h"
#include "osd_paint.h"
#include "web_browser.h"
#include "web_engine.h"
#include "web_chrome_client.h"
#include "window_manager.h"

namespace {

const BrowserappServices kBuiltin = [] {
  BrowserappServices s{};
  s.windowShow = [](void *w, int command) { return gfx_window_show(static_cast<GfxWindow *>(w), command); };
  s.windowActivate = [](void *w, int value) { return gfx_window_activate(static_cast<GfxWindow *>(w), value); };
  s.windowPostMessage = [](void *w, int message, uintptr_t p1, uintptr_t p2) {
    return gfx_window_post_message(static_cast<GfxWindow *>(w), message, p1, p2);
  };
  s.windowSetRect = [](void *w, int x, int y, int width, int height) {
    return gfx_window_set_rect(static_cast<GfxWindow *>(w), x, y, width, height);
  };
  s.windowSetZorder = [](void *w, int level) { return gfx_window_set_zorder(static_cast<GfxWindow *>(w), level); };
  s.windowDoModal = [](void *w, int argument) {
    return gfx_window_domodal(static_cast<GfxWindow *>(w), static_cast<uintptr_t>(argument));
  };
  s.windowManagerStop = [] { window_manager_stop(); };
  // The window system keeps no input-dropping user value. Quick-show overlays are OSD paint
  // items of the UI image.
  s.osdPaintLoad = [](const char *name, const int rect[4]) -> void * { return osd_paint_load(name, rect); };
  s.osdPaintStart = [](void *item) { osd_paint_start(static_cast<OsdPaintItem *>(item)); };
  s.osdPaintStop = [](void *item) { osd_paint_stop(static_cast<OsdPaintItem *>(item)); };
  s.webStart = WebEngine_start;
  s.webStop = WebEngine_stop;
  s.webInitialize = WebBrowser_initialize;
  s.webClearMemoryCache = WebBrowser_clearAllMemoryCache;
  s.webClearSurfaceCache = WebBrowser_clearSurfaceCache;
  s.chromeInstall = WebChromeClient_install;
  s.webStartDialogViews = WebBrowser_startDialogViews;
  s.webThemeChanged = WebBrowser_refreshTheme;
  return s;
}();

}  // namespace

extern "C" const BrowserappServices *Browserapp_builtinServices(void) { return &kBuiltin; }
