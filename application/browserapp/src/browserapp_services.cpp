// The window-system calls and embedding-layer entry points of the modules linked into the box.
// Entries stay null while their module is not built: the browser application then skips them.
#include "browser_bridge.h"
#include "web_browser.h"

namespace {

const BrowserappServices kBuiltin = [] {
  BrowserappServices s{};
  s.webInitialize = WebBrowser_initialize;
  s.webClearMemoryCache = WebBrowser_clearAllMemoryCache;
  s.webClearSurfaceCache = WebBrowser_clearSurfaceCache;
  return s;
}();

}  // namespace

extern "C" const BrowserappServices *Browserapp_builtinServices(void) { return &kBuiltin; }
