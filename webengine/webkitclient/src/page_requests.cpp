// What the box's page scripts get of a view and what they may ask of it. Every frame, trusted
// or not, gets a settings record when it opens (navigator texts, the view's kind and screen
// size). The scripts' requests are checked here against the frame the bridge knows they came
// from: a frame moves, sizes and declares the page of its own view only, and only from its top
// frame; whatever the record names beyond its fields is ignored.
#include "jsbridge.h"
#include "plugin_elements.h"
#include "sound_effects.h"
#include "view_internal.h"

#include "sdk_ini.h"
#include "sdk_module.h"
#include "thumbnail_service.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace webview {

namespace {

// ---- Settings ----------------------------------------------------------------------------

// A navigator text: the first key read once per process, the second on every request while
// no value has been found, else the default.
std::string navigatorText(const char *first, const char *second, const std::string &fallback) {
  static std::map<std::string, std::string> firstChoice;
  auto it = firstChoice.find(first);
  if (it == firstChoice.end()) it = firstChoice.emplace(first, iniText(first)).first;
  if (!it->second.empty()) return it->second;
  const std::string text = iniText(second);
  return text.empty() ? fallback : text;
}

void fillSettings(void *, const JsBridgeRequester *frame, JsBridgeRecord *settings) {
  // Style switches of the page scripts: the text keys read once per process and kept.
  static const bool computedStyle = iniYes("get-compute-style");
  static const bool forceFocus = iniYes("use-force-focus");
  jsbridge_record_set_boolean(settings, "computedStyle", computedStyle);
  jsbridge_record_set_boolean(settings, "forceFocus", forceFocus);
  jsbridge_record_set_boolean(settings, "antiOpacity", sdk_ini_getBool("anti-opacity"));
  // Frames of narrow pages never scroll for the arrow keys: a text beginning with 'y' or 'Y'.
  const std::string noScroll = iniText("sd-no-scroll-screen");
  jsbridge_record_set_boolean(settings, "noScrollScreen", !noScroll.empty() && (noScroll[0] == 'y' || noScroll[0] == 'Y'));
  const std::string appName = navigatorText("app-name", "appName", "UVO Tavrix");
  const std::string appVersion = navigatorText("app-version", "appVersion", "Tavrix3.0 brellian");
  const std::string appCodeName = navigatorText("app-code-name", "appCodeName", "Tavrix 3.0 Brellian");
  const std::string userAgent = navigatorText("user-agent", "userAgent", appCodeName + "/" + appVersion);
  jsbridge_record_set_text(settings, "appName", appName.c_str());
  jsbridge_record_set_text(settings, "appVersion", appVersion.c_str());
  jsbridge_record_set_text(settings, "appCodeName", appCodeName.c_str());
  jsbridge_record_set_text(settings, "userAgent", userAgent.c_str());
  if (tabletAgentOn()) {
    jsbridge_record_set_text(settings, "tabletAgent", kTabletUserAgent);
    jsbridge_record_set_text(settings, "tabletHost", kTabletVideoHost);
  }
  jsbridge_record_set_boolean(settings, "history", 1);  // history steps come here (onHistory)
  jsbridge_record_set_boolean(settings, "soundEffects", 1);  // sound-effect requests too (sound_effects.cpp)
  // Trusted frames fetch their web databases through the box (onDatabaseFetch).
  jsbridge_record_set_boolean(settings, "databaseFetch", frame->trusted);
  // Trusted frames add the thumbnails the box makes for them to the folders' Thumbs.db: the
  // thumbnail scheme writes only for requests carrying the page's key.
  if (frame->trusted) {
    char key[65];
    ThumbnailService_writeKey(frame->page, key);
    jsbridge_record_set_text(settings, "thumbnailKey", key);
  }
  if (WebBrowserView *view = viewOfPage(frame->page)) {
    ensureScreenSize(view);
    jsbridge_record_set_number(settings, "viewKind", view->frameTypeCode());
    jsbridge_record_set_number(settings, "screenWidth", view->screenWidth);
    jsbridge_record_set_number(settings, "screenHeight", view->screenHeight);
    jsbridge_record_set_boolean(settings, "narrowPage", view->narrowPage);
    // A new document in the frame: the media elements of the one before are gone.
    dropFrameMediaElements(view, frame->frame);
    if (view->mediaThroughBox) {
      jsbridge_record_set_boolean(settings, "boxMedia", 1);
      jsbridge_record_set_text(settings, "mediaTypes", mediaTypesText().c_str());
      jsbridge_record_set_boolean(settings, "videoFillFull", iniYes("video-fill-full"));
    }
  }
  // The display's own size, for pages of views without a screen setting.
  int displayWidth = 0, displayHeight = 0;
  windowPort().screenSize(&displayWidth, &displayHeight);
  jsbridge_record_set_number(settings, "displayWidth", displayWidth);
  jsbridge_record_set_number(settings, "displayHeight", displayHeight);
  // A switch of the boot benchmark: "page-scripts = no" leaves the page scripts out.
  const std::string scripts = iniText("page-scripts");
  if (!scripts.empty() && (scripts[0] == 'n' || scripts[0] == 'N')) jsbridge_record_set_boolean(settings, "scripts", 0);
}

// Tells the page scripts of the view's page that its settings changed.
void noticeScreenSize(WebBrowserView *view) {
  JsBridgeRecord *record = jsbridge_record_new();
  jsbridge_record_set_number(record, "screenWidth", view->screenWidth);
  jsbridge_record_set_number(record, "screenHeight", view->screenHeight);
  jsbridge_record_set_boolean(record, "narrowPage", view->narrowPage);
  jsbridge_page_notice(webkit_web_view_get_page_id(view->web), "settings", record);
  jsbridge_record_free(record);
}

// ---- Requests ------------------------------------------------------------------------------

// The view of a request's frame, when that frame may ask for what changes the view: the top
// frame of the view's page.
WebBrowserView *topFrameView(const JsBridgeRequester *from, const char *what) {
  WebBrowserView *view = viewOfPage(from->page);
  if (!view) return nullptr;
  if (!from->mainFrame) {
    WEBCLIENT_LOG(4, "[WEB] %s of a subframe of %s ignored\n", what, view->name.c_str());
    return nullptr;
  }
  return view;
}

// A record number as an int, truncated toward zero; false when absent or out of range.
bool intField(const JsBridgeRecord *record, const char *name, int *out) {
  double v = 0;
  if (!jsbridge_record_number(record, name, &v)) return false;
  v = std::trunc(v);
  if (v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

void *const *browserappTable() { return static_cast<void *const *>(sdk_getBrowserappOps()); }

// The browser application's handle of a page widget's view (its id), or 0.
int pageWidgetHandle(const WebBrowserView *view) {
  static constexpr char kPrefix[] = "PageWidget::";
  void *const *table = browserappTable();
  if (!view->isPageWidget || !table || !table[20] || view->name.compare(0, sizeof kPrefix - 1, kPrefix) != 0)
    return 0;
  auto findByName = reinterpret_cast<int (*)(const char *)>(table[20]);
  return findByName(view->name.c_str() + sizeof kPrefix - 1);
}

// Keeps a rectangle on the screen: no larger than the screen, and wholly on it.
Rect onScreen(Rect r) {
  int sw = 0, sh = 0;
  windowPort().screenSize(&sw, &sh);
  r.width = std::max(1, std::min(r.width, sw));
  r.height = std::max(1, std::min(r.height, sh));
  r.x = std::max(0, std::min(r.x, sw - r.width));
  r.y = std::max(0, std::min(r.y, sh - r.height));
  return r;
}

// window.moveTo (move) or window.resizeTo of the view's page.
void moveOrResize(WebBrowserView *view, bool move, int a, int b) {
  if (const int id = pageWidgetHandle(view)) {
    void *const *table = browserappTable();
    int bottom = 0, left = 0, right = -1, top = 0;
    if (table[26])
      reinterpret_cast<void (*)(int, int *, int *, int *, int *)>(table[26])(id, &bottom, &left, &right, &top);
    Rect r{left, top, right - left + 1, bottom - top + 1};
    if (move)
      r.x = a, r.y = b;
    else
      r.width = a, r.height = b;
    const Rect was = r;
    r = onScreen(r);
    auto slot = [&](int index, int p, int q) {
      if (table[index]) reinterpret_cast<int (*)(int, int, int)>(table[index])(id, p, q);
    };
    // Through the browser application: the widget's own record follows.
    if (!move) slot(24, r.width, r.height);
    if (move || r.x != was.x || r.y != was.y) slot(23, r.x, r.y);
    WEBCLIENT_LOG(7, "[WEB] page widget %d %s (%d,%d,%d,%d)\n", id, move ? "moveTo" : "resizeTo", r.x, r.y, r.width,
                  r.height);
    return;
  }
  if (!view->window) return;
  Rect r = windowPort().rect(view->window);
  if (move)
    r.x = a, r.y = b;
  else
    r.width = a, r.height = b;
  r = onScreen(r);
  WEBCLIENT_LOG(7, "[WEB] %s %s (%d,%d,%d,%d)\n", view->name.c_str(), move ? "moveTo" : "resizeTo", r.x, r.y, r.width,
                r.height);
  windowPort().setRect(view->window, r);
  view->procMsgFieldType();  // the engine view follows the window's size
}

void onMoveTo(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  int x = 0, y = 0;
  WebBrowserView *view = topFrameView(from, "moveTo");
  if (view && intField(record, "x", &x) && intField(record, "y", &y)) moveOrResize(view, true, x, y);
}

void onResizeTo(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  int w = 0, h = 0;
  WebBrowserView *view = topFrameView(from, "resizeTo");
  if (!view || !intField(record, "width", &w) || !intField(record, "height", &h)) return;
  if (w < 1 || h < 1) {
    WEBCLIENT_LOG(4, "[WEB] resizeTo(%d, %d) of %s ignored\n", w, h, view->name.c_str());
    return;
  }
  moveOrResize(view, false, w, h);
}

// A declared page size "W*H": both whole numbers from 1 to 4096. False for anything else.
constexpr int kMaxPageSide = 4096;
bool parsePageSize(const char *text, int *w, int *h) {
  auto number = [](const char *&p, int *out) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      if (v > kMaxPageSide) return false;
    }
    while (*p == ' ' || *p == '\t') ++p;
    *out = static_cast<int>(v);
    return v >= 1;
  };
  const char *p = text;
  if (!number(p, w) || *p++ != '*' || !number(p, h)) return false;
  return *p == '\0';
}

// <meta name="page-view-size">: the stock page's fixed size, else the declared (or the
// settings') size becomes the screen size of the page and of the window system.
void pageViewSizeMeta(WebBrowserView *view, const std::string &url, const char *content) {
  if (url.rfind("dvb://stock/index.htm", 0) == 0) {
    windowPort().setPageViewSize(640, 526);
    return;
  }
  int w = 0, h = 0;
  const bool declared = content && *content;
  if (declared && !parsePageSize(content, &w, &h)) {
    WEBCLIENT_LOG(4, "[WEB] meta page-view-size '%.64s' of %s ignored\n", content, url.c_str());
    return;
  }
  windowPort().setPageViewSize(1280, 720);
  if (!declared) {
    if (view->pageViewWidth <= 0 || view->pageViewHeight <= 0) return;
    w = view->pageViewWidth;
    h = view->pageViewHeight;
    view->pageViewWidth = view->pageViewHeight = 0;
  }
  view->narrowPage = w < 1280;
  if (w == view->screenWidth && h == view->screenHeight) return;
  view->screenWidth = w;
  view->screenHeight = h;
  view->pageViewWidth = w;
  view->pageViewHeight = h;
  SDK_LOG("debug-webcore-level", 7, "[WebCore] Settings::setPageViewSize (%d,%d)\n", w, h);
  SDK_LOG("debug-webcore-level", 7, "[WEB] meta set page size: url = %s,w=%d,h=%d\n", url.c_str(), w, h);
  view->resized = true;
  int32_t size[2] = {w, h};
  windowPort().sendManager(kManagerScreenSize, reinterpret_cast<uintptr_t>(size));
  noticeScreenSize(view);
}

void onMeta(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  WebBrowserView *view = topFrameView(from, "meta");
  const char *name = jsbridge_record_text(record, "name");
  if (!view || !name) return;
  WEBCLIENT_LOG(7, "[WEB] meta %s of %s\n", name, view->name.c_str());
  if (!view->isMainFrame) {
    WEBCLIENT_LOG(4, "[WEB] meta %s of %s ignored: only MainFrame's page sets the screen\n", name, view->name.c_str());
    return;
  }
  if (!std::strcmp(name, "page-view-size")) {
    // The document's address as its frame reported it when it opened: the view learns of a
    // commit later than the page's scripts run.
    pageViewSizeMeta(view, from->url ? from->url : "", jsbridge_record_text(record, "content"));
  } else if (!std::strcmp(name, "fill-color")) {
    double colour = 0;
    if (!jsbridge_record_number(record, "colour", &colour) || colour < 0 || colour > 0xFFFFFFFFu ||
        colour != std::trunc(colour))
      return;
    windowPort().sendManager(kManagerFillColour, static_cast<uintptr_t>(static_cast<uint32_t>(colour)));
  }
}

void onHistory(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  int delta = 0;
  WebBrowserView *view = viewOfPage(from->page);
  if (view && intField(record, "delta", &delta) && delta != 0) stepHistory(view, delta);
}

// Steps back the floor allows from the current entry (INT_MAX: no floor behind it).
int stepsAboveFloor(WebBrowserView *view) {
  if (!view->historyFloor) return INT_MAX;
  WebKitBackForwardList *list = webkit_web_view_get_back_forward_list(view->web);
  if (webkit_back_forward_list_get_current_item(list) == view->historyFloor) return 0;
  const guint behind = g_list_length(webkit_back_forward_list_get_back_list(list));
  for (guint i = 1; i <= behind; ++i)
    if (webkit_back_forward_list_get_nth_item(list, -static_cast<gint>(i)) == view->historyFloor)
      return static_cast<int>(i);
  return INT_MAX;  // the floor left the list: every entry left is newer
}

// A line of a page's web databases for the box's log: one line, control characters shown as '?'.
void onDatabaseLog(void *, const JsBridgeRequester *, const JsBridgeRecord *record) {
  const char *line = jsbridge_record_text(record, "line");
  if (!line) return;
  std::string text(line);
  for (char &ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  SDK_LOG("debug-webcore-level", 7, "%s\n", text.c_str());
}

// The frame that a carousel update made the target (the deepest down the first children)
// tells what it found: its address, and whether it reloads.
void onCarouselFrame(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  WebBrowserView *view = viewOfPage(from->page);
  const char *url = jsbridge_record_text(record, "url");
  if (!view || !url || view->carouselCut.empty()) return;
  std::string text(url);
  for (char &ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  WEBCLIENT_LOG(7, "[Web] OC file %s update and doc url %s.\n", view->carouselCut.c_str(), text.c_str());
  if (jsbridge_record_boolean(record, "reload")) WEBCLIENT_LOG(7, "[Web] reload %s.\n", text.c_str());
}

}  // namespace

bool tabletAgentOn() { return iniYes("use-ipad-video") || sdk_ini_getString("iPadUserAgent") != nullptr; }

WebBrowserView *viewOfPage(uint64_t page) {
  if (!page) return nullptr;
  for (WebBrowserView *view : allViews())
    if (view->web && !view->closing && webkit_web_view_get_page_id(view->web) == page) return view;
  return nullptr;
}

void ensureScreenSize(WebBrowserView *view) {
  if (view->screenWidth > 0 || view->screenHeight > 0) return;
  view->screenWidth = iniInt("screen-width");
  view->screenHeight = iniInt("screen-height");
  if (view->screenWidth > 0 && view->screenWidth < 1280) view->narrowPage = true;
}

int stepHistory(WebBrowserView *view, int delta) {
  if (!view || !view->web || delta == 0) return 1;
  WebKitBackForwardList *list = webkit_web_view_get_back_forward_list(view->web);
  WebKitBackForwardListItem *target = webkit_back_forward_list_get_nth_item(list, delta);
  // One step back past the engine view's own history reaches the page shown before the view's
  // page moved to another process.
  if (!target && delta == -1 && !webkit_back_forward_list_get_back_item(list) && !view->historyFloor)
    return view->backToCarried();
  if (!target) return 1;
  if (delta < 0 && -delta > stepsAboveFloor(view)) {
    WEBCLIENT_LOG(7, "[WEB] history step %d of %s stops at the cleared history\n", delta, view->name.c_str());
    return 1;
  }
  webkit_web_view_go_to_back_forward_list_item(view->web, target);
  return 0;
}

int setHistoryFloor(WebBrowserView *view) {
  if (!view->web) return -1;
  WebKitBackForwardListItem *current =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view->web));
  if (view->historyFloor) g_object_unref(view->historyFloor);
  view->historyFloor = current ? WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(current)) : nullptr;
  view->carriedBack.clear();
  SDK_LOG("debug-webcore-level", 7, "[WEB] clear all histroy!\n");
  return 0;
}

void installPageRequests() {
  static const bool installed = [] {
    jsbridge_set_settings_provider(fillSettings, nullptr);
    jsbridge_set_request_handler("moveTo", onMoveTo, nullptr);
    jsbridge_set_request_handler("resizeTo", onResizeTo, nullptr);
    jsbridge_set_request_handler("meta", onMeta, nullptr);
    jsbridge_set_request_handler("history", onHistory, nullptr);
    jsbridge_set_request_handler("database-log", onDatabaseLog, nullptr);
    jsbridge_set_request_handler("database-fetch", onDatabaseFetch, nullptr);
    jsbridge_set_request_handler("database-fetch-seen", onDatabaseFetchSeen, nullptr);
    jsbridge_set_request_handler("carousel-frame", onCarouselFrame, nullptr);
    installMediaRequests();
    installPluginRequests();
    installTransitionRequests();
    installSoundRequests();
    return true;
  }();
  (void)installed;
}

}  // namespace webview
