// The web view: creation and closing, the window message procedure and the road of a
// frame (engine damage -> back surface -> stack buffer at the window's place).
#include "jsbridge.h"
#include "mouse_cursor.h"
#include "sound_effects.h"
#include "view_internal.h"
#include "notifications.h"
#include "plugin_elements.h"
#include "popup_menu.h"
#include "web_network.h"
#include "web_view_input.h"

#include "sdk_ini.h"
#include "sdk_print.h"
#include "sdk_rdfs.h"
#include "thumbnail_service.h"
#include "web_engine.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

namespace webview {

Rect Rect::united(const Rect &o) const {
  if (empty()) return o;
  if (o.empty()) return *this;
  const int l = std::min(x, o.x), t = std::min(y, o.y);
  const int r = std::max(x + width, o.x + o.width), b = std::max(y + height, o.y + o.height);
  return {l, t, r - l, b - t};
}

Rect Rect::intersected(const Rect &o) const {
  const int l = std::max(x, o.x), t = std::max(y, o.y);
  const int r = std::min(x + width, o.x + o.width), b = std::min(y + height, o.y + o.height);
  if (r <= l || b <= t) return {};
  return {l, t, r - l, b - t};
}

void blitPixels(const Pixels &dst, int dx, int dy, const Pixels &src, const Rect &from, bool blend) {
  Rect r = from.intersected({0, 0, src.width, src.height});
  // Clip against the destination, moving the source with it.
  const Rect placed = Rect{dx + (r.x - from.x), dy + (r.y - from.y), r.width, r.height}
                          .intersected({0, 0, dst.width, dst.height})
                          .intersected(dst.clip);
  if (placed.empty()) return;
  const int sx = r.x + (placed.x - (dx + (r.x - from.x))), sy = r.y + (placed.y - (dy + (r.y - from.y)));
  for (int row = 0; row < placed.height; ++row) {
    uint32_t *d = dst.row(placed.y + row) + placed.x;
    const uint32_t *s = src.row(sy + row) + sx;
    if (!blend) {
      std::memcpy(d, s, static_cast<size_t>(placed.width) * 4);
      continue;
    }
    for (int i = 0; i < placed.width; ++i) {
      const uint32_t a = s[i] >> 24;
      if (a == 255) {
        d[i] = s[i];
      } else if (a != 0) {
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          const uint32_t sc = (s[i] >> shift) & 0xFF, dc = (d[i] >> shift) & 0xFF;
          out |= std::min<uint32_t>(255, sc + dc * (255 - a) / 255) << shift;
        }
        d[i] = out;
      }
    }
  }
}

void fillPixels(const Pixels &dst, const Rect &area, uint32_t colour) {
  const Rect r = area.intersected({0, 0, dst.width, dst.height});
  for (int y = r.y; y < r.y + r.height; ++y) std::fill_n(dst.row(y) + r.x, r.width, colour);
}

bool iniYes(const char *key) {
  const char *v = sdk_ini_getString(key);
  return v && (v[0] == 'y' || v[0] == 'Y');
}

int iniInt(const char *key) { return sdk_ini_getInt(key); }

std::string iniText(const char *key) {
  const char *v = sdk_ini_getString(key);
  return v ? v : "";
}

namespace {

std::vector<WebBrowserView *> &liveViews() {
  static std::vector<WebBrowserView *> views;
  return views;
}

// The offscreen window's picture as an image in memory. By default GDK makes it a surface
// like the display's (an X pixmap on X11): the engine's every frame would then go to the X
// server and each copy of it come back from there.
cairo_surface_t *offscreenSurface(GdkWindow *, gint width, gint height, gpointer) {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
}

gboolean onDamage(GtkWidget *, GdkEventExpose *event, gpointer user) {
  auto *view = static_cast<WebBrowserView *>(user);
  view->onDamage({event->area.x, event->area.y, event->area.width, event->area.height});
  return FALSE;
}

void unpack(uintptr_t word, int *a, int *b) {
  *a = static_cast<int>((word >> 16) & 0xFFFF);
  *b = static_cast<int>(word & 0xFFFF);
}

}  // namespace

void runScript(WebKitWebView *web, const std::string &script) {
  webkit_web_view_evaluate_javascript(web, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void registerView(WebBrowserView *view) { liveViews().push_back(view); }

void unregisterView(WebBrowserView *view) {
  auto &views = liveViews();
  views.erase(std::remove(views.begin(), views.end(), view), views.end());
}

void setViewBackground(WebBrowserView *view, const GdkRGBA &colour) {
  view->background = colour;
  if (view->web && !view->blankShown) webkit_web_view_set_background_color(view->web, &colour);
}

namespace {

// Makes the engine draw the page afresh. Drawing in software, it keeps the pixels it drew
// before where a page is transparent; a size change of one pixel, undone as soon as the engine
// view has been given it, makes it start from a clear picture.
struct SizeNudge {
  GtkWidget *web, *window;
  int width, height;
  gulong handler;
};

// Gives the engine view its size back, unless it was resized meanwhile.
void undoSize(const SizeNudge &n) {
  int cw = 0, ch = 0;
  gtk_widget_get_size_request(n.web, &cw, &ch);
  if (cw != n.width + 1 || ch != n.height) return;
  gtk_widget_set_size_request(n.web, n.width, n.height);
  gtk_window_resize(GTK_WINDOW(n.window), n.width, n.height);
}

SizeNudge *holdNudge(const SizeNudge &n) {
  return new SizeNudge{GTK_WIDGET(g_object_ref(n.web)), GTK_WIDGET(g_object_ref(n.window)), n.width, n.height, 0};
}

void dropNudge(SizeNudge *n) {
  g_object_unref(n->web);
  g_object_unref(n->window);
  delete n;
}

void nudgeAllocated(GtkWidget *web, GdkRectangle *allocation, gpointer data) {
  auto *n = static_cast<SizeNudge *>(data);
  if (allocation->width != n->width + 1) return;
  g_signal_handler_disconnect(web, n->handler);
  n->handler = 0;
  g_idle_add(
      [](gpointer copy) -> gboolean {
        undoSize(*static_cast<SizeNudge *>(copy));
        dropNudge(static_cast<SizeNudge *>(copy));
        return G_SOURCE_REMOVE;
      },
      holdNudge(*n));
}

void redrawEngineAfresh(WebBrowserView *view) {
  if (!view->web || !view->offscreen) return;
  const int w = std::max(view->width, 1), h = std::max(view->height, 1);
  SizeNudge *n = holdNudge({GTK_WIDGET(view->web), view->offscreen, w, h, 0});
  n->handler = g_signal_connect(n->web, "size-allocate", G_CALLBACK(nudgeAllocated), n);
  gtk_widget_set_size_request(n->web, w + 1, h);
  // A view that is never given the size (hidden, or gone) gets it back after two seconds.
  g_timeout_add(2000,
                [](gpointer data) -> gboolean {
                  auto *nudge = static_cast<SizeNudge *>(data);
                  if (nudge->handler && g_signal_handler_is_connected(nudge->web, nudge->handler)) {
                    g_signal_handler_disconnect(nudge->web, nudge->handler);
                    undoSize(*nudge);
                  }
                  dropNudge(nudge);
                  return G_SOURCE_REMOVE;
                },
                n);
}

}  // namespace

void noteBlankPage(WebBrowserView *view, bool blank) {
  if (blank == view->blankShown || !view->web) return;
  view->blankShown = blank;
  // A body with a colour of its own paints over the root; without one the window below shows.
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view->web, blank ? &clear : &view->background);
  if (blank) {
    SDK_LOG("debug-webcore-level", 10, "[WEB] paintRootBoxFillLayers set bgcolor to transparent\n");
    redrawEngineAfresh(view);
  }
}

gboolean clearOffscreen(GtkWidget *, cairo_t *cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the engine view draws next
}

void giveEngineFocus(WebBrowserView *view) {
  if (!view->web) return;
  GtkWidget *widget = GTK_WIDGET(view->web);
  GdkWindow *window = gtk_widget_get_window(widget);
  if (!window) return;
  gtk_widget_grab_focus(widget);
  // The focus change goes to the engine view alone: its offscreen window has no place on the
  // display whose focus it could take.
  GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(window));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = TRUE;
  gtk_widget_send_focus_change(widget, event);
  gdk_event_free(event);
}

std::vector<WebBrowserView *> allViews() { return liveViews(); }

int viewMessageProc(void *user, int message, uintptr_t p1, uintptr_t p2) {
  auto *view = static_cast<WebBrowserView *>(user);
  if (!view) return 1;
  return view->message(message, p1, p2);
}

}  // namespace webview

using namespace webview;

// ---- Creation and closing -------------------------------------------------------------

int WebBrowserView::init(const char *viewName, int x, int y, int w, int h, int flag) {
  if (window) return -1;
  doubleBuffered = (flag == 1);
  name = viewName ? viewName : "";
  if (name.rfind("MainFrame", 0) == 0) {
    isMainFrame = true;
    kind = kMain;
  } else if (name.rfind("EventFrame", 0) == 0) {
    isEventFrame = true;
    kind = kEvent;
  } else if (name.rfind("PageWidget", 0) == 0) {
    isPageWidget = true;
    kind = kPageWidget;
    isSoftKeyboard = strcasecmp(name.c_str(), "PageWidget::softkeyboard") == 0;
  }
  progressiveDisplay = iniYes("use-progressive-display");
  width = w;
  height = h;
  WEBCLIENT_LOG(7, "[WebClient] WebView::setSize w = %d h = %d\n", w, h);

  uint32_t style = 0x1402;
  if (isSoftKeyboard)
    style = 0x1508;
  else if (strncasecmp(name.c_str(), "PageWidget::", 12) == 0)
    style = 0x1408;
  windowStyle = style;
  window = windowPort().create(name.c_str(), style, viewMessageProc, this, {x, y, w, h});
  if (!window) return -1;
  cursorCreate();
  cursorSetKind(kCursorPointer);

  if (!engineContext()) return -1;
  isDialogView = WebBrowser_isDialogViewName(name.c_str()) != 0;
  if (isDialogView && !dialogViewsStarted()) {
    // The dialogs' web process starts when a dialog is first asked for, or after MainFrame's
    // first paint when config.ini names a dialog page: until then the view has its window but
    // no engine view, and a box that shows none of its own dialog pages never runs it.
    waitsForDialogStart = true;
    registerView(this);
    if (dialogPagesNamedInConfig())
      WEBCLIENT_LOG(7, "[WebClient] %s waits for the first paint of MainFrame\n", name.c_str());
    else
      WEBCLIENT_LOG(7, "[WebClient] %s waits until a dialog is asked for\n", name.c_str());
    return 0;
  }
  if (makeEngineView() != 0) return -1;
  registerView(this);
  return 0;
}

int WebBrowserView::makeEngineView() {
  if (!engineContext() || web) return -1;
  installGlobalUserContent();
  // MainFrame and EventFrame may find theirs made already, with their web process started.
  WebKitWebView *prepared = takePreparedEngineView(this);
  web = prepared ? prepared : newEngineView(*this, processPartner(this));
  if (!web) return -1;

  offscreen = gtk_offscreen_window_new();
  // The window paints no theme background of its own: where the page is transparent, so is
  // the picture the view copies.
  gtk_widget_set_app_paintable(offscreen, TRUE);
  g_signal_connect(offscreen, "draw", G_CALLBACK(webview::clearOffscreen), nullptr);
  // The engine draws into memory of this process, which the view copies from at each damage.
  gtk_widget_realize(offscreen);
  if (GdkWindow *drawn = gtk_widget_get_window(offscreen))
    g_signal_connect(drawn, "create-surface", G_CALLBACK(webview::offscreenSurface), nullptr);
  gtk_window_set_default_size(GTK_WINDOW(offscreen), std::max(width, 1), std::max(height, 1));
  attachEngineView();
  if (prepared) g_object_unref(prepared);  // the window holds it now
  g_signal_connect(offscreen, "damage-event", G_CALLBACK(webview::onDamage), this);
  gtk_widget_show_all(offscreen);
  giveEngineFocus(this);
  input = makeViewInput(this);
  applyViewSettings();
  logPageProcess(*this);
  return 0;
}

void WebBrowserView::attachEngineView() {
  updateMediaSetting(this);
  // Pages are transparent over the video unless the browser application asks for white.
  GdkRGBA colour{0, 0, 0, 0};
  if (browserappOption(4)) colour = {1, 1, 1, 1};
  blankShown = false;
  setViewBackground(this, colour);
  if (loader.transparent) setViewBackground(this, GdkRGBA{0, 0, 0, 0});
  gtk_widget_set_size_request(GTK_WIDGET(web), std::max(width, 1), std::max(height, 1));
  gtk_container_add(GTK_CONTAINER(offscreen), GTK_WIDGET(web));
  connectLoaderSignals();
  connectCursorSignals(this);
  connectPopupSignals(this);
  connectNotificationSignals(this);
}

namespace {

// The back entries of an engine view that goes, oldest first (from the floor of "clearHistory"
// on, when one is set), and its current page when `withCurrent`.
void carryHistory(WebBrowserView *view, bool withCurrent) {
  WebKitBackForwardList *list = webkit_web_view_get_back_forward_list(view->web);
  std::vector<std::string> urls;
  GList *back = webkit_back_forward_list_get_back_list(list);  // newest first
  for (GList *i = back; i; i = i->next) {
    auto *item = WEBKIT_BACK_FORWARD_LIST_ITEM(i->data);
    if (const char *uri = webkit_back_forward_list_item_get_uri(item)) urls.insert(urls.begin(), uri);
    if (item == view->historyFloor) {
      view->carriedBack.clear();  // nothing before the floor is reached
      break;
    }
  }
  g_list_free(back);
  if (view->historyFloor) {
    g_object_unref(view->historyFloor);
    view->historyFloor = nullptr;
  }
  WebKitBackForwardListItem *current = webkit_back_forward_list_get_current_item(list);
  const char *uri = current ? webkit_back_forward_list_item_get_uri(current) : nullptr;
  if (withCurrent && uri && std::strcmp(uri, "about:blank") != 0) urls.emplace_back(uri);
  view->carriedBack.insert(view->carriedBack.end(), urls.begin(), urls.end());
  // A long history keeps its newest entries.
  constexpr size_t kMostCarried = 100;
  if (view->carriedBack.size() > kMostCarried)
    view->carriedBack.erase(view->carriedBack.begin(), view->carriedBack.end() - kMostCarried);
}

}  // namespace

int WebBrowserView::moveToProcess(const char *url, int processClass, bool carryCurrent) {
  if (!url || !web || !offscreen || closing) return -1;
  const bool untrusted = processClass == kUntrustedProcess;
  WebKitWebView *fresh = newEngineView(*this, processPartner(this, untrusted));
  if (!fresh) return -1;
  if (untrusted) markEngineViewUntrusted(fresh);
  WebKitWebView *old = web;
  const uint64_t oldPage = webkit_web_view_get_page_id(old);
  carryHistory(this, carryCurrent);
  webkit_web_view_stop_loading(old);
  // The old page's frames get nothing more; its process may host nothing else now.
  jsbridge_set_page_url(oldPage, nullptr);
  jsbridge_set_page_process(oldPage, 0);
  closePopupOf(this);
  closePluginsOf(this);
  dropMediaElements(this);
  resetPageEffect(this);
  g_signal_handlers_disconnect_by_data(old, this);
  noteClosingEngineView(old);
  g_object_ref(old);
  gtk_container_remove(GTK_CONTAINER(offscreen), GTK_WIDGET(old));
  web = fresh;
  attachEngineView();
  gtk_widget_show(GTK_WIDGET(web));
  WebViewInput_widgetChanged(input, GTK_WIDGET(old));
  giveEngineFocus(this);
  WEBCLIENT_LOG(7, "[WebClient] %s: page %llu goes to a new engine view in a process for %s pages, for %s\n",
                name.c_str(), static_cast<unsigned long long>(oldPage), untrusted ? "untrusted" : "trusted",
                redactedUrl(url).c_str());
  // Code of the box may still be on its way out of the old engine view: it goes from the loop.
  g_idle_add(
      [](gpointer data) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(data));
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      },
      old);
  return openUrl(url);
}

int WebBrowserView::backToCarried() {
  if (carriedBack.empty() || !web) return 1;
  const std::string url = std::move(carriedBack.back());
  carriedBack.pop_back();
  WEBCLIENT_LOG(7, "[WebClient] %s goes back to %s, shown before its page changed process\n", name.c_str(),
                redactedUrl(url).c_str());
  const int processClass = processClassFor(this, url.c_str());
  if (processClass != kSameProcess) return moveToProcess(url.c_str(), processClass, false) == 0 ? 0 : 1;
  return openUrl(url.c_str()) == 0 ? 0 : 1;
}

void WebBrowserView::close() {
  if (web) webnet::saveCookies(true);  // written before the view goes
  if (web) ThumbnailService_saveAll();  // so are the Thumbs.db files its pages grew
  if (web) {
    webkit_web_view_stop_loading(web);
    jsbridge_set_page_url(webkit_web_view_get_page_id(web), nullptr);  // its frames get nothing more
    jsbridge_set_page_process(webkit_web_view_get_page_id(web), 0);
  }
  resetPageEffect(this);
  closePopupOf(this);
  closePluginsOf(this);
  notificationWidgetClosed(name);
  dropMediaElements(this);
  soundForgetView(this);
  unregisterView(this);
  if (historyFloor) g_object_unref(historyFloor);
  historyFloor = nullptr;
  WebViewInput_destroy(input);
  input = nullptr;
  if (offscreen) {
    g_signal_handlers_disconnect_by_data(offscreen, this);
    if (web) g_signal_handlers_disconnect_by_data(web, this);
    noteClosingEngineView(web);
    gtk_widget_destroy(offscreen);  // destroys the engine view with it
  }
  offscreen = nullptr;
  web = nullptr;
  if (window) windowPort().destroy(window);
  window = nullptr;
  WebSetting::forgetConfiguredUserAgent();
  deleteBackingStore();
}

// ---- Message procedure ------------------------------------------------------------------

int WebBrowserView::message(int msg, uintptr_t p1, uintptr_t p2) {
  if (msg == kMsgClose) {
    auto callback = destroyCallback;
    const uintptr_t user = destroyUserData;
    closing = true;
    close();
    delete this;
    if (callback) callback(user);
    return 0;
  }
  // A dialog widget that a page shows itself needs its page too: its focus starts the dialog
  // views, and the view goes on with its engine view.
  if (waitsForDialogStart && !closing && msg == kMsgWindowCommand && p1 == static_cast<uintptr_t>(kWindowFocusIn))
    startDialogViews("because a dialog view took the focus");
  if (closing || !web) return 1;

  int result = 1;
  if (WebViewInput_handles(msg)) {
    // The pointer moved on the screen: the box's cursor follows.
    if (msg == 0x1810 || msg == 0x1811) cursorMoveTo(static_cast<int>((p1 >> 16) & 0xFFFF), static_cast<int>(p1 & 0xFFFF));
    int forward = 1;
    const std::weak_ptr<bool> alive = this->alive;
    result = WebViewInput_message(input, msg, p1, p2, &forward);
    if (alive.expired()) return result;  // closed while its event was delivered
    if (forward && !closing && eventCallback) eventCallback(eventUserData, msg, p1, p2);
    return result;
  }
  switch (msg) {
    case kMsgWindowState:
      procMsgFieldType();
      break;
    case kMsgCommand:
    case kMsgCommandPayload:
    case kMsgCommand2: {
      const int code = static_cast<int>(p1);
      if (msg == kMsgCommandPayload && code == 48 && p2) {
        // {u32 length; text}: the text is read within its length, NUL or not.
        uint32_t length = 0;
        std::memcpy(&length, reinterpret_cast<const void *>(p2), sizeof length);
        const char *bytes = reinterpret_cast<const char *>(p2) + sizeof length;
        const size_t size = strnlen(bytes, length);
        WEBCLIENT_LOG(7, "[WebClient][command] javascript shell script =  %.*s\n", static_cast<int>(size), bytes);
        const char *encoding = nullptr;
        runScript(web, decodeText(bytes, size, &encoding));
        WEBCLIENT_LOG(7, "[WebClient][command] javascript shell script end\n");
        break;
      }
      if (msg == kMsgCommand && (code == 533 || code == 534)) {
        if (code == 533)
          WebBrowser_clearSurfaceCache();
        else
          WebBrowser_clearAllMemoryCache();
        return 2;
      }
      if (msg == kMsgCommand && code == 48 && p2) {
        const char *text = reinterpret_cast<const char *>(p2);
        WEBCLIENT_LOG(7, "[WebClient][command] javascript shell script =  %s\n", text);
        const char *encoding = nullptr;
        runScript(web, decodeText(text, std::strlen(text), &encoding));
        WEBCLIENT_LOG(7, "[WebClient][command] javascript shell script end\n");
      }
      if (msg == kMsgCommand2 && code == 547 && p2 && isMainFrame && web) carouselFileUpdated(p2);
      break;
    }
    case kMsgPaint:
      paintRequest(p1, p2);
      break;
    case kMsgLayout:
      WEBCLIENT_LOG(100, "[WebClient] MpWebView::layout\n");
      break;
    case kMsgInvalidate: {
      int x, y, w, h;
      unpack(p1, &x, &y);
      unpack(p2, &w, &h);
      const Rect r = windowPort().rect(window);
      if (w == 0) w = r.width;
      if (h == 0) h = r.height;
      windowPort().invalidate(window, {x, y, w, h}, false);
      break;
    }
    case kMsgInputWindow:
      inputWindow = p1;
      break;
    case kMsgWindowCommand:
      procWindowType(p1, p2);
      break;
    case kMsgLoadUrl:
      if (!isMainFrame) break;
      if (!p2) return 0;
      {
        uint32_t length = 0;
        std::memcpy(&length, reinterpret_cast<const void *>(p2), sizeof length);
        std::string url(reinterpret_cast<const char *>(p2) + 4, length);
        WEBCLIENT_LOG(7, "[WEB] tavrix 3.0 brellian load url by message 'MC_MISC_LOAD_URL'\n");
        WEBCLIENT_LOG(7, "[WEB] tavrix 3.0 brellian load url %s,len:%d.\n", url.c_str(), static_cast<int>(length));
        return openUrl(url.c_str());
      }
    default:
      break;
  }
  if (!closing && eventCallback) eventCallback(eventUserData, msg, p1, p2);
  return result;
}

// A file of a broadcast carousel changed (record: 4 bytes, then the zero-terminated path): the
// page's databases opened from it are updated by its frames, and the page's deepest frame down
// its first children reloads when it shows a dvb:// document at the file's path. The engine
// gives the box no frame tree, so the frames find the deepest one themselves (the page script
// of the "carousel-reload" notice) and report it ("carousel-frame", page_requests.cpp). A page
// whose frames run no page scripts is handled here for its main frame.
void WebBrowserView::carouselFileUpdated(uintptr_t record) {
  const char *path = reinterpret_cast<const char *>(record) + 4;
  const std::string file(path, strnlen(path, 1019));
  WEBCLIENT_LOG(7, "[DATABASE] catch UVO_COMMAND2_OC_UPDATE\n");
  const uint64_t page = webkit_web_view_get_page_id(web);
  JsBridgeRecord *notice = jsbridge_record_new();
  jsbridge_record_set_text(notice, "path", file.c_str());
  if (jsbridge_page_notice(page, "database-update", notice) > 0)
    WEBCLIENT_LOG(7, "[DATABASE] process UVO_COMMAND2_OC_UPDATE\n");
  jsbridge_record_free(notice);
  const size_t second = file.find('/', 1);
  const std::string cut = second == std::string::npos ? file : file.substr(second);
  notice = jsbridge_record_new();
  jsbridge_record_set_text(notice, "path", cut.c_str());
  const int frames = jsbridge_page_notice(page, "carousel-reload", notice);
  jsbridge_record_free(notice);
  carouselCut = cut;
  if (frames > 0) return;
  const char *uri = webkit_web_view_get_uri(web);
  const std::string url = uri ? uri : "";
  WEBCLIENT_LOG(7, "[Web] OC file %s update and doc url %s.\n", cut.c_str(), url.c_str());
  if (url.rfind("dvb://", 0) == 0 && cut.size() > 1 && url.find(cut.substr(1)) != std::string::npos) {
    WEBCLIENT_LOG(7, "[Web] reload %s.\n", url.c_str());
    runScript(web, "window.location.reload();");
  }
}

void WebBrowserView::procMsgFieldType() {
  const Rect r = windowPort().rect(window);
  bool sizeChanged = false;
  if (!windowStateKnown) {
    windowStateKnown = true;
    sizeChanged = true;
  } else if (r.width != storedWidth || r.height != storedHeight) {
    WEBCLIENT_LOG(7, "[WebClient] MpWebView::procMsgFieldType view size old(%d,%d) new(%d,%d)\n", storedWidth,
                  storedHeight, r.width, r.height);
    sizeChanged = true;
  }
  storedWidth = r.width;
  storedHeight = r.height;
  if (sizeChanged) resizeEngine(r.width, r.height);
}

void WebBrowserView::procWindowType(uintptr_t sub, uintptr_t p2) {
  switch (static_cast<int>(sub)) {
    case kWindowFocusIn:
      windowFlags |= 4;
      giveEngineFocus(this);
      windowPort().postManager(1, reinterpret_cast<uintptr_t>(window));
      break;
    case kWindowFocusOut:
      windowFlags &= ~4u;
      break;
    case kWindowPageViewSize: {
      if (!isMainFrame) break;
      int w, h;
      unpack(p2, &w, &h);
      const Rect r = windowPort().rect(window);
      if (w == r.width && h == r.height) break;
      resized = true;
      windowPort().setRect(window, {r.x, r.y, w, h});
      int sw = 0, sh = 0;
      windowPort().screenSize(&sw, &sh);
      WEBCLIENT_LOG(7, "[WebClient] MpWebView::procWindowType fill (%d,%d)", sw, sh);
      WEBCLIENT_LOG(7, "[WebClient][dispmode]frame view resize to (%d,%d)", w, h);
      resizeEngine(w, h);
      break;
    }
    case kWindowLaceColour: {
      int pw = 0, ph = 0;
      if (!windowPort().pageViewSize(&pw, &ph)) break;
      Pixels screen;
      if (!windowPort().lockStack(window, &screen)) break;
      WEBCLIENT_LOG(7, "[WebClient][MpWebView]fillLaceColor %x\n", static_cast<unsigned>(p2));
      fillPixels(screen, {0, 0, screen.width, screen.height}, static_cast<uint32_t>(p2));
      windowPort().unlockStack();
      break;
    }
    default:
      break;
  }
}

void WebBrowserView::resizeEngine(int w, int h) {
  width = w;
  height = h;
  if (offscreen && web) {
    const int cw = std::max(w, 1), ch = std::max(h, 1);
    gtk_widget_set_size_request(GTK_WIDGET(web), cw, ch);
    gtk_window_set_default_size(GTK_WINDOW(offscreen), cw, ch);
    gtk_window_resize(GTK_WINDOW(offscreen), cw, ch);
    gtk_widget_queue_resize(offscreen);
  }
  deleteBackingStore();
}

int WebBrowserView::openUrl(const char *url) {
  if (url && waitsForDialogStart) {
    pendingUrl = url;
    WEBCLIENT_LOG(7, "[WebClient]open url: %s (when the dialog views start)\n", url);
    return 0;
  }
  if (!url || !web) return -1;
  // A page of the other trust class goes to a process of its class.
  if (const int processClass = processClassFor(this, url); processClass != kSameProcess)
    return moveToProcess(url, processClass, true);
  WEBCLIENT_LOG(7, "[WebClient]open url: %s\n", url);
  updateMediaSetting(this);
  WebKitURIRequest *request = webkit_uri_request_new(url);
  if (!request) return -1;
  const std::string &extra = extraHttpHeader();
  if (!extra.empty()) {
    if (SoupMessageHeaders *headers = webkit_uri_request_get_http_headers(request)) {
      const size_t colon = extra.find(':');
      if (colon != std::string::npos && colon > 0) {
        std::string value = extra.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        soup_message_headers_replace(headers, extra.substr(0, colon).c_str(), value.c_str());
      }
    }
  }
  webkit_web_view_load_request(web, request);
  g_object_unref(request);
  return 0;
}

std::string WebBrowserView::documentUrl() const { return loader.committedUrl; }

// ---- Painting -----------------------------------------------------------------------------

void WebBrowserView::paintRequest(uintptr_t p1, uintptr_t p2) {
  if (isEventFrame) return;
  int x, y, w, h;
  unpack(p1, &x, &y);
  unpack(p2, &w, &h);
  // The window system asks for the whole window with (0, 0).
  if (p1 == 0 && p2 == 0) {
    const Rect r = windowPort().rect(window);
    w = r.width;
    h = r.height;
  }
  if (w == 0 || h == 0) return;
  const std::string url = documentUrl();
  WEBCLIENT_LOG(100, "[WebClient][procType] paint start. rectangle:(%d,%d,%d,%d), url='%s',(tm=%d)\n", x, y, w, h,
                url.c_str(), static_cast<int>(sdk_time_getMs()));
  const Rect r{x, y, w, h};
  repaint = repaint.empty() ? r : repaint.united(r);
  paint();
  WEBCLIENT_LOG(100, "[WebClient][procType] paint end. url='%s',(tm=%d)\n", url.c_str(),
                static_cast<int>(sdk_time_getMs()));
}

void WebBrowserView::paint() {
  if (!web) return;
  if ((isMainFrame || isPageWidget) && !resized && browserappPresent()) {
    const bool quickShow = browserappOption(2) != 0;
    WEBCLIENT_LOG(100, "[Web] paint param flagQuickShow:%d.canPaintNow:%d.\n", quickShow, canPaint);
    if (!quickShow && !canPaint) {
      const double threshold = 0.9;
      const double progress = webkit_web_view_get_estimated_load_progress(web);
      const std::string url = documentUrl();
      const bool notReady = progress < threshold || isLocalScheme(url);
      WEBCLIENT_LOG(100,
                    "[Web] paint param paintFirstLayout:%d,estimatedProgress:%d,dCanDisplayValue:%d,"
                    "totalBytesReceived:%d.\n",
                    loader.paintFirstLayout, static_cast<int>(progress * 100), canPaint, loader.receivedData);
      if (notReady) {
        if (loader.receivedData || url.empty()) {
          invalidated = invalidated.united(repaint);
          paintIntoWindow();  // the old picture stays
          return;
        }
      } else if (!isFrameSetFinished()) {
        paintIntoWindow();
        return;
      } else {
        WEBCLIENT_LOG(7, "[WEB] set can paint now by %s\n", "WebKit::MpWebView::paint");
        setCanPaintNow(true, true);
        invalidate({0, 0, width, height});
      }
    }
  }
  updateContent();
  paintIntoWindow();
}

void WebBrowserView::onDamage(const Rect &area) {
  pendingCopy = pendingCopy.united(area);
  if (canPaint && doubleBuffered && !backStore.empty()) {
    copyFromEngine(pendingCopy);
    pendingCopy = {};
  }
  invalidate(area);
}

// Copies the area of the offscreen window into the back surface (or, for a view without
// one, into the stack buffer at the window's place).
void WebBrowserView::copyFromEngine(const Rect &wanted) {
  if (!offscreen) return;
  cairo_surface_t *source = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(offscreen));
  if (!source) return;
  Pixels target;
  int dx = 0, dy = 0;
  bool blend = false;
  if (doubleBuffered) {
    if (backStore.empty()) return;
    target = backPixels();
  } else {
    if (!windowPort().lockStack(window, &target)) return;
    const Rect r = windowPort().rect(window);
    dx = r.x;
    dy = r.y;
    blend = windowPort().blends(window);
  }
  const Rect area = wanted.intersected({0, 0, width, height})
                        .intersected({-dx, -dy, target.width, target.height})
                        .intersected({target.clip.x - dx, target.clip.y - dy, target.clip.width, target.clip.height});
  if (!area.empty()) {
    cairo_surface_t *dest = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(target.pixels),
                                                                CAIRO_FORMAT_ARGB32, target.width, target.height,
                                                                target.pitch);
    cairo_t *cr = cairo_create(dest);
    cairo_set_operator(cr, blend ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, dx, dy);
    cairo_rectangle(cr, area.x + dx, area.y + dy, area.width, area.height);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(dest);
    cairo_surface_destroy(dest);
    // Video holes: the video plane shows through (a view composed over another keeps what
    // is below it there).
    if (!blend) clearMediaHoles(this, target, dx, dy, area);
  }
  if (!doubleBuffered) windowPort().unlockStack();
}

bool WebBrowserView::ensureBackingStore() {
  if (!doubleBuffered) return false;
  const Rect r = windowPort().rect(window);
  if (r.width <= 0 || r.height <= 0) return false;
  if (!backStore.empty() && (backWidth != r.width || backHeight != r.height)) {
    WEBCLIENT_LOG(7, "[WebClient] MpWebView::ensureBackingStore view size old(%d,%d) new(%d,%d)\n", backWidth,
                  backHeight, r.width, r.height);
    deleteBackingStore();
  }
  if (!backStore.empty()) return false;
  backStore.assign(static_cast<size_t>(r.width) * static_cast<size_t>(r.height), 0);
  backWidth = r.width;
  backHeight = r.height;
  return true;
}

void WebBrowserView::deleteBackingStore() {
  if (backStore.empty()) return;
  WEBCLIENT_LOG(7, "[webkit] MpWebView::deleteBackingStore(0x%x)\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(backStore.data())));
  backStore = {};
  backWidth = backHeight = 0;
}

void WebBrowserView::updateContent() {
  WEBCLIENT_LOG(100, "[WebClient] MpWebView::updateContent enter RepaintRect.isEmpty=%d\n", repaint.empty());
  if (!windowPort().visible(window)) return;
  visiblePainted = true;
  if (!doubleBuffered) return;  // such views are copied straight to the screen by paintIntoWindow
  const bool completelyDirty = ensureBackingStore();
  WEBCLIENT_LOG(100, "[WebClient] MpWebView::updateContent enter backingStoreCompletelyDirty = %d\n",
                completelyDirty);
  if (backStore.empty()) return;
  Rect dirty = completelyDirty ? Rect{0, 0, width, height} : pendingCopy.united(repaint);
  if (!dirty.empty()) copyFromEngine(dirty);
  pendingCopy = {};
}

void WebBrowserView::paintIntoWindow() {
  WEBCLIENT_LOG(100,
                "[WebClient] MpWebView::paintIntoWindow enter, IsDoubleBuffer = %d, BackStoreSurface = 0x%x, "
                "RectIsEmpty = %d\n",
                doubleBuffered, static_cast<unsigned>(reinterpret_cast<uintptr_t>(backStore.data())), repaint.empty());
  const Rect win = windowPort().rect(window);
  if (!doubleBuffered) {
    // Straight to the screen: only once painting is allowed.
    if (!repaint.empty() && (canPaint || !browserappPresent())) {
      copyFromEngine(repaint);
      noteFirstPaint();
    }
    repaint = {0, 0, -1, -1};
    return;
  }
  if (backStore.empty()) {
    if (isMainFrame) windowPort().postManager(kManagerPausePaint, 0);
    return;
  }
  if (repaint.empty()) return;
  Rect r = repaint;
  if (r.x < 0) r.width += r.x, r.x = 0;
  if (r.y < 0) r.height += r.y, r.y = 0;
  r.width = std::min(r.width, win.width - r.x);
  r.height = std::min(r.height, win.height - r.y);
  WEBCLIENT_LOG(100, "[WebClient] MpWebView::paintIntoWindow new m_oRepaintRect(%d,%d,%d,%d)\n", r.x, r.y, r.width,
                r.height);
  if (r.empty()) {
    repaint = {0, 0, -1, -1};
    return;
  }
  int dx = 0, dy = 0;
  int pw = 0, ph = 0;
  if (windowPort().pageViewSize(&pw, &ph) && pw > 0 && ph > 0) {
    int sw = 0, sh = 0;
    windowPort().screenSize(&sw, &sh);
    dx = (sw - pw) / 2;
    dy = (sh - ph) / 2;
  }
  const bool blend = !isMainFrame && windowPort().blends(window);
  Pixels screen;
  if (!windowPort().lockStack(window, &screen)) {
    WEBCLIENT_LOG(7, "[WebClient] webview window stack frame is NULL\n");
    return;
  }
  const int toX = r.x + win.x + dx, toY = r.y + win.y + dy;
  if (!pageEffectPaint(this, screen, win.x + dx, win.y + dy)) blitPixels(screen, toX, toY, backPixels(), r, blend);
  windowPort().unlockStack();
  repaint = {0, 0, -1, -1};
  noteFirstPaint();
  WEBCLIENT_LOG(100, "[WebClient] MpWebView::paintIntoWindow end %s,src(%d,%d,%d,%d) dst(%d,%d,%d,%d),op=%d,%d,%d,%d,%d,\n",
                name.c_str(), r.x, r.y, r.width, r.height, toX, toY, r.width, r.height, 0, 0, blend, 0, 0);
}

// One line when MainFrame's finished page first reaches its window: the boot benchmark's mark.
void WebBrowserView::noteFirstPaint() {
  if (!isMainFrame || firstPaintLogged || loadFinished != WEB_LOAD_FINISHED_DONE) return;
  firstPaintLogged = true;
  WEBCLIENT_LOG(7, "[WebClient] first paint of MainFrame after load, url='%s' (time=%u)\n", documentUrl().c_str(),
                static_cast<unsigned>(sdk_time_getMs()));
  sdk_logBootStage("first paint of MainFrame");
  if (dialogPagesNamedInConfig()) {
    startDialogViews("after the first paint of MainFrame");
  } else {
    // The start-up is over with the home page on the screen; the dialog views wait for a dialog.
    WebEngine_settleToolkitThemeSoon();
  }
}

void WebBrowserView::invalidate(const Rect &rect) {
  invalidated = invalidated.united(rect);
  if (isMainFrame && !progressiveDisplay && !canPaint && loader.receivedData) return;
  WEBCLIENT_LOG(100, "[WebClient] gfx_window_invalidate_rect in  (%d %d %d %d), is double buffer=%d, alpha=%d.\n",
                invalidated.x, invalidated.y, invalidated.width, invalidated.height, doubleBuffered, 0);
  windowPort().invalidate(window, invalidated, false);
  invalidated = {};
}

void WebBrowserView::setCanPaintNow(bool flag, bool paintingNow) {
  WEBCLIENT_LOG(7, "[WebClient] setCanPaintNow(%d==>%d) isPainting = %d, w = %d, h = %d\n", canPaint, flag,
                paintingNow, width, height);
  canPaint = flag;
  if (flag && !paintingNow) {
    pendingCopy = pendingCopy.united({0, 0, width, height});
    invalidate({0, 0, width, height});
    if (pageViewWidth > 0 && pageViewHeight > 0) {
      WEBCLIENT_LOG(7, "[WebClient] set page size (%d, %d)\n", pageViewWidth, pageViewHeight);
      static int32_t size[2];
      size[0] = pageViewWidth;
      size[1] = pageViewHeight;
      pageViewWidth = pageViewHeight = 0;
      windowPort().postManager(kManagerScreenSize, reinterpret_cast<uintptr_t>(size));
    }
  }
  if (flag) pendingCopy = pendingCopy.united({0, 0, width, height});
  if (canPaint && isMainFrame) resized = false;
}

int WebBrowserView::frameTypeCode() const {
  if (isMainFrame) return WEB_FRAME_TYPE_MAIN;
  if (isPageWidget) return WEB_FRAME_TYPE_PAGE_WIDGET;
  if (isEventFrame) return WEB_FRAME_TYPE_EVENT;
  WEBCLIENT_LOG(7, "[WebClient] unknown frame type\n");
  return WEB_FRAME_TYPE_OTHER;
}

void WebBrowserView::setLoadStatus(int status) {
  loadStatus = status;
  WEBCLIENT_LOG(10, "[WEB] load status =%d, progress=%f\n", status,
                web ? webkit_web_view_get_estimated_load_progress(web) : 0.0);
}
