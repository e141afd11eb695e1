// The view's input messages go to the keys-and-events module; the host callbacks read the
// view's state.
#include "plugin_elements.h"
#include "sound_effects.h"
#include "view_internal.h"
#include "web_engine.h"
#include "web_network.h"
#include "web_view_input.h"

namespace webview {

namespace {

// Connects a view to the input module through a table of callbacks that capture nothing, so each
// gets its state from the user pointer or from process-wide state. makeViewInput fills the table
// and creates the input object; the callbacks then read the view's fields when called, so a
// changed field counts at the next call. They do not check the view pointer for null, so the view
// must outlive any call made through the table.
WebBrowserView *viewOf(void *user) { return static_cast<WebBrowserView *>(user); }

// 0 stands for a view without a web view; the server callback then skips the lookup and answers
// null.
uint64_t pageOf(void *user) {
  WebBrowserView *v = viewOf(user);
  return v->web ? webkit_web_view_get_page_id(v->web) : 0;
}

// Back keys save the cookie jar at most once in ten minutes (the first press after start-up
// saves at once).
void saveCookiesOnBack(WebBrowserView *view) {
  constexpr uint64_t kSaveIntervalMs = 600000;
  if (view->isEventFrame) return;
  const uint64_t now = sdk_time_getMs();
  // The flag lets the first press through whatever the clock reads. The limit itself still waits:
  // after a save at 1000000 ms, a press at 1600000 is skipped and one at 1600001 saves.
  if (view->cookiesSaved && now - view->cookieSaveMs <= kSaveIntervalMs) return;
  WEBCLIENT_LOG(7, "[webengine] save cookie start\n");
  webnet::saveCookies(false);
  WEBCLIENT_LOG(7, "[webengine] save cookie end\n");
  view->cookiesSaved = true;
  view->cookieSaveMs = now;
}

}  // namespace

WebViewInput *makeViewInput(WebBrowserView *view) {
  WebViewInputHost host{};
  host.keys.user = view;
  host.keys.pageId = pageOf;
  host.keys.server = [](void *u) -> JsBridgeServer * {
    const uint64_t page = pageOf(u);
    return page ? WebKey_findServer(page, WebEngine_bridgeServer) : nullptr;
  };
  host.keys.isEventFrame = [](void *u) { return viewOf(u)->isEventFrame ? 1 : 0; };
  host.keys.isPageWidget = [](void *u) { return viewOf(u)->isPageWidget ? 1 : 0; };
  host.keys.isClosing = [](void *u) { return viewOf(u)->closing ? 1 : 0; };
  host.keys.windowHasFocus = [](void *u) { return (viewOf(u)->windowFlags & 4) ? 1 : 0; };
  host.keys.goHistory = [](void *u, int delta) {
    WebKitWebView *web = viewOf(u)->web;
    if (!web) return;
    if (delta < 0) saveCookiesOnBack(viewOf(u));
    // Only the sign of delta counts, so -3 goes back one step; 0 does nothing.
    if (delta) stepHistory(viewOf(u), delta < 0 ? -1 : 1);
  };
  host.keys.runScript = [](void *u, const char *script) {
    // Length -1 means the script is null-terminated; with no callback its result is dropped.
    if (WebKitWebView *web = viewOf(u)->web)
      webkit_web_view_evaluate_javascript(web, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  host.keys.realKey = [](void *u, int code, int ch, uintptr_t flags) {
    return viewOf(u)->web ? WebInput_key(GTK_WIDGET(viewOf(u)->web), code, ch, flags) : 0;
  };
  host.keys.pluginKey = [](void *u, int type, int code) {
    return pluginKey(viewOf(u), static_cast<uint32_t>(type), code);
  };
  host.keys.pluginFocused = [](void *u) { return pluginFocused(viewOf(u)) ? 1 : 0; };
  host.keys.soundsWanted = [](void *) { return soundEffectsEnabled() ? 1 : 0; };
  host.keys.soundHook = [](void *, int message, int code, const JsBridgeSounds *sounds) {
    // The hook takes a reference, so a null answer must stop here.
    if (sounds) soundFocusHook(message, code, *sounds);
  };
  host.widget = [](void *u) { return viewOf(u)->web ? GTK_WIDGET(viewOf(u)->web) : nullptr; };
  host.inputMethodWindow = [](void *u) { return viewOf(u)->inputWindow; };
  host.isSoftKeyboard = [](void *u) { return viewOf(u)->isSoftKeyboard ? 1 : 0; };
  host.windowRect = [](void *u, int *x, int *y, int *w, int *h) {
    // Without a window a default Rect is reported; all four out pointers must be valid, as each is
    // written unchecked.
    const Rect r = viewOf(u)->window ? windowPort().rect(viewOf(u)->window) : Rect{};
    *x = r.x;
    *y = r.y;
    *w = r.width;
    *h = r.height;
  };
  return WebViewInput_create(&host);
}

}  // namespace webview
