// Plug-in elements of pages. The page scripts resolve each <object> and <embed> to a built-in
// plug-in type and send the element's names and values and its box; here each such element of
// a trusted frame becomes a plug-in instance (the plug-in database's package for the type) with
// a window of the window system laid over the element's box, just above the view's window. The
// window's paint message paints the instance into the stack buffer; keys reach the instance
// of the focused element after the page's own dispatch (view_keys through the view's key host);
// posted data, focus and the element's moves come as page requests.
//
// Everything runs on the middleware thread. An element is never destroyed while a call into
// its instance runs: a close that arrives meanwhile (a nested request) is carried out when the
// outermost call returns.
#include "plugin_elements.h"
#include "view_internal.h"

#include "web_engine.h"
#include "web_key_events.h"
#include "zqk_plugins.h"
#include "zqk_port.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace webview {

namespace {

using zqkplugin::PluginView;

constexpr int kMaxInstancesPerPage = 64;
constexpr size_t kMaxPostBytes = 65536;
constexpr size_t kMaxArgumentBytes = 262144;
constexpr size_t kMaxArguments = 256;
// No key-event or focus style: such a window would take the focus from the view when shown, and
// keys reach instances through the view's own key road (after the page's dispatch).
constexpr uint32_t kPluginWindowStyle = 0;
// The window system stacks windows by class first (normal, topmost, overlay) and by level only
// within a class: the instance's window takes its view's class so that its level can put it
// over the view.
constexpr uint32_t kStackingClassStyles = 0x2 | 0x8;  // topmost, overlay
constexpr int kMaxSide = 8192;
constexpr int kMaxPlace = 1 << 20;
enum : int { kShowHide = 8193, kShowMinimize = 8194, kShowShow = 8196 };

struct PluginElement final : zqkplugin::PluginHost {
  WebBrowserView *view = nullptr;
  uint64_t page = 0, frame = 0;
  int id = 0;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> args;
  size_t argBytes = 0;
  bool argContinues = false;  // the last value comes in further pieces
  std::string post;
  bool postTooLong = false;
  Rect box;  // the element's content box in the view's page coordinates
  bool visible = false;
  std::unique_ptr<PluginView> plugin;
  void *window = nullptr;
  Rect frameOnScreen;  // the instance's place on the stack buffer
  bool sizeLimited = false;  // the instance asked to show at most `shownSize`
  NpSize shownSize{0, 0};
  int calls = 0;       // calls into the instance running now
  bool doomed = false; // closed while a call ran

  std::string documentUrl;  // the address of the element's document as its frame opened

  void invalidate(const NpPaintRect &r) override;
  void forceRedraw(const NpPaintRect &r) override;
  void resize(const NpSize &size) override;
  std::string resolveUrl(const std::string &url) override;
  bool openStream(zqkplugin::PluginStream &stream) override { return openPluginStream(view, stream); }
  bool openInFrame(const std::string &url, const std::string &target) override;
  NpObject *windowObject(NpInstance *instance) override { return pluginWindowObject(instance, page, frame); }
  NpObject *elementObject(NpInstance *instance) override { return pluginElementObject(instance, page, frame, id); }
  bool evaluate(NpInstance *instance, NpObject *object, const std::string &source, NpVariant *result) override {
    return pluginEvaluate(instance, object, source, result);
  }
  void beginCall() override { ++calls; }
  void endCall() override;
};

std::vector<std::unique_ptr<PluginElement>> &elements() {
  static std::vector<std::unique_ptr<PluginElement>> list;
  return list;
}

uintptr_t pack(int a, int b) {
  return (static_cast<uintptr_t>(static_cast<uint32_t>(a) & 0xFFFF) << 16) | (static_cast<uint32_t>(b) & 0xFFFF);
}

PluginElement *find(uint64_t page, uint64_t frame, int id) {
  for (auto &e : elements())
    if (e->page == page && e->frame == frame && e->id == id && !e->doomed) return e.get();
  return nullptr;
}

void destroyNow(PluginElement *e) {
  auto &list = elements();
  auto it = std::find_if(list.begin(), list.end(), [e](const auto &p) { return p.get() == e; });
  if (it == list.end()) return;
  std::unique_ptr<PluginElement> owned = std::move(*it);
  list.erase(it);
  owned->plugin.reset();  // NPP_Destroy
  if (owned->window) windowPort().destroy(owned->window);
  owned->window = nullptr;
}

// Closes the element now, or when the call into its instance that runs now has returned.
void closeElement(PluginElement *e) {
  if (e->calls > 0) {
    e->doomed = true;
    return;
  }
  destroyNow(e);
}

// Destroys the elements closed during a call the browser started on its own, from the loop.
void sweepDoomed() {
  static unsigned source = 0;
  if (source) return;
  source = g_idle_add([](gpointer) -> gboolean {
    source = 0;
    std::vector<PluginElement *> list;
    for (auto &e : elements())
      if (e->doomed && e->calls == 0) list.push_back(e.get());
    for (PluginElement *e : list) destroyNow(e);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void PluginElement::endCall() {
  if (--calls == 0 && doomed) sweepDoomed();
}

std::string PluginElement::resolveUrl(const std::string &url) {
  std::string out;
  if (!zqk::urlResolve(documentUrl, url, std::string(), zqk::localUrlsAreUtf8(), out)) return std::string();
  return out;
}

// A target opens the URL in that frame of the element's page, as the page itself would.
// A javascript: URL is refused: the URLs plug-ins open often come from servers' data, and
// script in a trusted page is the page's own to run (plug-ins have NPN_Evaluate for theirs).
bool PluginElement::openInFrame(const std::string &url, const std::string &target) {
  JsBridgeServer *server = WebKey_findServer(page, WebEngine_bridgeServer);
  if (!server || doomed) return false;
  // The scheme as the engine reads it: leading controls and spaces dropped, tabs and line
  // breaks anywhere ignored.
  std::string scheme;
  for (char c : url) {
    if (c == '\t' || c == '\n' || c == '\r' || (scheme.empty() && static_cast<unsigned char>(c) <= ' ')) continue;
    scheme += c;
    if (scheme.size() == 11) break;
  }
  if (g_ascii_strncasecmp(scheme.c_str(), "javascript:", 11) == 0) {
    WEBCLIENT_LOG(4, "[WEB] plug-in's javascript: URL for frame %s refused\n", target.c_str());
    return false;
  }
  // Both texts cross escaped, so nothing in them can end the script's strings.
  gchar *where = g_uri_escape_string(url.c_str(), nullptr, FALSE);
  gchar *name = g_uri_escape_string(target.c_str(), nullptr, FALSE);
  gchar *script = g_strdup_printf("void window.open(decodeURIComponent('%s'), decodeURIComponent('%s'))", where, name);
  const int rc = jsbridge_server_run_script(server, frame, script, 0, nullptr);
  g_free(script);
  g_free(name);
  g_free(where);
  return rc == 0;
}

// Brackets a call into the element's instance.
struct Calling {
  PluginElement *e;
  explicit Calling(PluginElement *element) : e(element) { ++e->calls; }
  ~Calling() {
    if (--e->calls == 0 && e->doomed) destroyNow(e);
  }
  Calling(const Calling &) = delete;
  Calling &operator=(const Calling &) = delete;
};

// The view's page on the screen: its window's place, centred for a page-view size as the view
// paints it.
Rect pageOnScreen(WebBrowserView *view) {
  const Rect win = windowPort().rect(view->window);
  int dx = 0, dy = 0, pw = 0, ph = 0;
  if (view->doubleBuffered && windowPort().pageViewSize(&pw, &ph) && pw > 0 && ph > 0) {
    int sw = 0, sh = 0;
    windowPort().screenSize(&sw, &sh);
    dx = (sw - pw) / 2;
    dy = (sh - ph) / 2;
  }
  return {win.x + dx, win.y + dy, win.width, win.height};
}

void showWindow(PluginElement *e);

// Puts the window over the element's box (cut to the view), or hides it.
void place(PluginElement *e) {
  if (!e->plugin || !e->window || !e->view->window) return;
  const Rect page = pageOnScreen(e->view);
  const Rect onScreen{page.x + e->box.x, page.y + e->box.y, e->box.width, e->box.height};
  e->frameOnScreen = onScreen;
  {
    Calling call(e);
    e->plugin->setFrameRect({onScreen.x, onScreen.y, onScreen.width, onScreen.height},
                            {e->box.x, e->box.y, e->box.width, e->box.height});
  }
  if (e->doomed) return;
  showWindow(e);
}

// Shows the window over the instance's place, cut to the view and to the size the instance
// asked for, or hides it when nothing of it is left.
void showWindow(PluginElement *e) {
  const Rect page = pageOnScreen(e->view);
  Rect onScreen = e->frameOnScreen;
  if (e->sizeLimited) {
    onScreen.width = std::min(onScreen.width, e->shownSize.width);
    onScreen.height = std::min(onScreen.height, e->shownSize.height);
  }
  const Rect shown = onScreen.intersected(page);
  if (!e->visible || shown.empty()) {
    windowPort().show(e->window, kShowHide);
    // What the window covered is the page's again.
    e->view->invalidate({0, 0, e->view->width, e->view->height});
    return;
  }
  const Rect was = windowPort().rect(e->window);
  windowPort().setRect(e->window, shown);
  windowPort().show(e->window, kShowShow);
  if (was.x != shown.x || was.y != shown.y || was.width != shown.width || was.height != shown.height)
    e->view->invalidate({was.x - page.x, was.y - page.y, was.width, was.height});
  windowPort().invalidate(e->window, {0, 0, shown.width, shown.height}, false);
}

// The instance's shown area changes at once; its place and frame in the page stay.
void PluginElement::resize(const NpSize &size) {
  sizeLimited = true;
  shownSize = size;
  if (plugin && window && view->window && !doomed) showWindow(this);
}

void PluginElement::invalidate(const NpPaintRect &r) {
  if (!window) return;
  const Rect win = windowPort().rect(window);
  const Rect area =
      Rect{frameOnScreen.x + r.x - win.x, frameOnScreen.y + r.y - win.y, r.width, r.height}.intersected(
          {0, 0, win.width, win.height});
  if (!area.empty()) windowPort().invalidate(window, area, false);
}

// A forced redraw goes to the view's window as message 0x8014 with the packed rectangle (the
// view repaints that part of the page) and the instance's window is painted again.
void PluginElement::forceRedraw(const NpPaintRect &r) {
  if (!view->window) return;
  windowPort().post(view->window, kMsgInvalidate, pack(r.x, r.y), pack(r.width, r.height));
  if (window) {
    const Rect win = windowPort().rect(window);
    windowPort().invalidate(window, {0, 0, win.width, win.height}, false);
  }
}

// The instance's window: paint messages paint the instance into the stack buffer.
int pluginWindowProc(void *user, int message, uintptr_t p1, uintptr_t p2) {
  auto *e = static_cast<PluginElement *>(user);
  if (message != kMsgPaint || !e->plugin || e->doomed) return 1;
  McSurface *surface = nullptr;
  Rect clip;
  if (!windowPort().paintSurface(e->window, &surface, &clip) || !surface) return 1;
  const Rect win = windowPort().rect(e->window);
  Rect area{static_cast<int>((p1 >> 16) & 0xFFFF), static_cast<int>(p1 & 0xFFFF), static_cast<int>((p2 >> 16) & 0xFFFF),
            static_cast<int>(p2 & 0xFFFF)};
  if (area.width == 0 || area.height == 0) area = {0, 0, win.width, win.height};
  const Rect dirty = Rect{win.x + area.x, win.y + area.y, area.width, area.height}.intersected(clip).intersected(win);
  if (dirty.empty()) return 1;
  Calling call(e);
  e->plugin->paint(surface, {dirty.x, dirty.y, dirty.width, dirty.height});
  return 1;
}

// ---- Page requests -----------------------------------------------------------------------

bool intField(const JsBridgeRecord *record, const char *name, int *out, int low, int high) {
  double v = 0;
  if (!jsbridge_record_number(record, name, &v)) return false;
  v = std::trunc(v);
  *out = static_cast<int>(std::max<double>(low, std::min<double>(high, v)));
  return true;
}

// The element a request names, of the frame that sent it.
PluginElement *elementOf(const JsBridgeRequester *from, const JsBridgeRecord *record) {
  int id = 0;
  if (!intField(record, "id", &id, 0, INT_MAX)) return nullptr;
  return find(from->page, from->frame, id);
}

void answer(const JsBridgeRequester *from, int id, bool ok, int width = 0, int height = 0) {
  JsBridgeRecord *record = jsbridge_record_new();
  jsbridge_record_set_number(record, "id", id);
  jsbridge_record_set_boolean(record, "ok", ok);
  if (width > 0 && height > 0) {
    jsbridge_record_set_number(record, "width", width);
    jsbridge_record_set_number(record, "height", height);
  }
  jsbridge_frame_notice(from->page, from->frame, "plugin-state", record);
  jsbridge_record_free(record);
}

int instancesOfPage(uint64_t page) {
  int n = 0;
  for (auto &e : elements()) n += e->page == page && !e->doomed;
  return n;
}

void onOpen(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  int id = 0;
  const char *type = jsbridge_record_text(record, "type");
  WebBrowserView *view = viewOfPage(from->page);
  if (!view || !intField(record, "id", &id, 0, INT_MAX) || !type) return;
  const char *tag = jsbridge_record_text(record, "tag");
  if (tag && !std::strcmp(tag, "object")) SDK_LOG("debug-webcore-level", 7, "[WEB] HTMLObjectElement::updateWidget\n");
  // A number the frame uses again belongs to a new document: the old element has gone.
  if (PluginElement *old = find(from->page, from->frame, id)) closeElement(old);
  if (!from->trusted) {
    WEBCLIENT_LOG(4, "[WEB] plug-in '%s' of an untrusted frame of %s refused\n", type, view->name.c_str());
    answer(from, id, false);
    return;
  }
  if (instancesOfPage(from->page) >= kMaxInstancesPerPage) {
    WEBCLIENT_LOG(4, "[WEB] plug-in '%s' refused: %s has %d plug-ins\n", type, view->name.c_str(),
                  kMaxInstancesPerPage);
    answer(from, id, false);
    return;
  }
  if (!zqkplugin::PluginDatabase::shared().packageForMime(type)) {
    WEBCLIENT_LOG(4, "[WEB] no plug-in for '%s'\n", type);
    answer(from, id, false);
    return;
  }
  auto e = std::make_unique<PluginElement>();
  e->view = view;
  e->page = from->page;
  e->frame = from->frame;
  e->id = id;
  e->mime = type;
  e->documentUrl = from->url ? from->url : "";
  elements().push_back(std::move(e));
}

void onArgument(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  PluginElement *e = elementOf(from, record);
  const char *name = jsbridge_record_text(record, "name");
  const char *value = jsbridge_record_text(record, "value");
  if (!e || e->plugin || !name || !value) return;
  const size_t bytes = std::strlen(name) + std::strlen(value);
  if (e->argBytes + bytes > kMaxArgumentBytes || (!e->argContinues && e->args.size() >= kMaxArguments)) {
    WEBCLIENT_LOG(4, "[WEB] plug-in '%s': names and values beyond %zu bytes or %zu pairs dropped\n", e->mime.c_str(),
                  kMaxArgumentBytes, kMaxArguments);
    e->argContinues = jsbridge_record_boolean(record, "more");
    return;
  }
  e->argBytes += bytes;
  if (e->argContinues && !e->args.empty())
    e->args.back().second += value;
  else
    e->args.emplace_back(name, value);
  e->argContinues = jsbridge_record_boolean(record, "more");
}

// The element's box from a record: numbers cut to sane bounds, negative sizes as none.
void readBox(PluginElement *e, const JsBridgeRecord *record) {
  int x = 0, y = 0, w = 0, h = 0;
  intField(record, "x", &x, -kMaxPlace, kMaxPlace);
  intField(record, "y", &y, -kMaxPlace, kMaxPlace);
  intField(record, "width", &w, 0, kMaxSide);
  intField(record, "height", &h, 0, kMaxSide);
  e->box = {x, y, w, h};
  e->visible = jsbridge_record_boolean(record, "visible");
}

// The instance's size: the element's, clamped to the page view; an element without one takes
// the page's screen size, else the window system's screen. True when the element takes it.
bool sizeInstance(PluginElement *e) {
  SDK_LOG("debug-webcore-level", 7, "[WEB]plugin contextSize(%d,%d)\n", e->box.width, e->box.height);
  bool fallback = false;
  if (e->box.width <= 0 || e->box.height <= 0) {
    ensureScreenSize(e->view);
    int w = e->view->screenWidth, h = e->view->screenHeight;
    if (w <= 0 || h <= 0) windowPort().screenSize(&w, &h);
    e->box.width = w;
    e->box.height = h;
    fallback = true;
  } else {
    int pw = 0, ph = 0;
    if (windowPort().pageViewRect(&pw, &ph) && pw > 0 && ph > 0) {
      e->box.width = std::min(e->box.width, pw);
      e->box.height = std::min(e->box.height, ph);
    }
  }
  SDK_LOG("debug-webcore-level", 7, "[WEB]plugin contextSize(%d,%d)\n", e->box.width, e->box.height);
  return fallback;
}

void onStart(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  PluginElement *e = elementOf(from, record);
  if (!e || e->plugin) return;
  SDK_LOG("debug-webcore-level", 7, "[WEB] SubframeLoader::loadPlugin\n");
  readBox(e, record);
  const bool fallback = sizeInstance(e);
  const ZqkPluginElement element{e->page, e->frame, e->id};
  const int id = e->id;
  {
    Calling call(e);
    e->plugin = PluginView::create(zqkplugin::PluginDatabase::shared().packageForMime(e->mime), e->mime, e->args,
                                   element, e);
  }
  if (!e->plugin || e->doomed) {
    if (!e->doomed) closeElement(e);
    answer(from, id, false);
    return;
  }
  e->args.clear();
  e->args.shrink_to_fit();
  e->window = windowPort().create("pluginXWND", kPluginWindowStyle | (e->view->windowStyle & kStackingClassStyles),
                                  pluginWindowProc, e, {0, 0, 1, 1});
  if (e->window) {
    // The window system takes a level only from an iconized window: a level given to a shown
    // or merely hidden one is dropped, the instance's window would keep the page's level and
    // the page, raised among its equals whenever it takes the focus, would paint over it.
    windowPort().show(e->window, kShowMinimize);
    windowPort().setZorder(e->window, windowPort().zorder(e->view->window) + 1);
  }
  place(e);
  // A hidden <embed> keeps its size of none in the page.
  answer(from, id, true, fallback && e->visible ? e->box.width : 0, fallback && e->visible ? e->box.height : 0);
}

void onBox(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  PluginElement *e = elementOf(from, record);
  if (!e || !e->plugin) return;
  const Rect kept = e->box;
  readBox(e, record);
  // The instance keeps its size where the element reports none.
  if (e->box.width <= 0 || e->box.height <= 0) {
    e->box.width = kept.width;
    e->box.height = kept.height;
  }
  int pw = 0, ph = 0;
  if (windowPort().pageViewRect(&pw, &ph) && pw > 0 && ph > 0) {
    e->box.width = std::min(e->box.width, pw);
    e->box.height = std::min(e->box.height, ph);
  }
  place(e);
}

void onFocus(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  PluginElement *e = elementOf(from, record);
  if (!e || !e->plugin) return;
  const bool focused = jsbridge_record_boolean(record, "focused");
  // One element of a view has the focus.
  if (focused)
    for (auto &other : std::vector<PluginElement *>([&] {
           std::vector<PluginElement *> v;
           for (auto &o : elements())
             if (o.get() != e && o->view == e->view && o->plugin && o->plugin->focused()) v.push_back(o.get());
           return v;
         }())) {
      Calling call(other);
      other->plugin->setFocused(false);
    }
  Calling call(e);
  e->plugin->setFocused(focused);
}

void onPost(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  PluginElement *e = elementOf(from, record);
  const char *text = jsbridge_record_text(record, "text");
  if (!e || !e->plugin || !text) return;
  const bool more = jsbridge_record_boolean(record, "more");
  if (!e->postTooLong) {
    if (e->post.size() + std::strlen(text) > kMaxPostBytes) {
      e->postTooLong = true;
      e->post.clear();
    } else {
      e->post += text;
    }
  }
  if (more) return;
  if (e->postTooLong) {
    WEBCLIENT_LOG(4, "[WEB] postData of more than %zu bytes refused\n", kMaxPostBytes);
    e->postTooLong = false;
    return;
  }
  std::string posted;
  posted.swap(e->post);
  Calling call(e);
  e->plugin->postData(posted);
}

void onPostRefused(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  PluginElement *e = elementOf(from, record);
  double length = 0;
  jsbridge_record_number(record, "length", &length);
  if (e) WEBCLIENT_LOG(4, "[WEB] postData of %.0f characters refused\n", length);
}

void onClose(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  if (PluginElement *e = elementOf(from, record)) closeElement(e);
}

}  // namespace

void installPluginRequests() {
  static constexpr struct {
    const char *name;
    JsBridgeRequestHandler handler;
  } kRequests[] = {
      {"plugin-open", onOpen},   {"plugin-arg", onArgument}, {"plugin-start", onStart},
      {"plugin-box", onBox},     {"plugin-focus", onFocus},  {"plugin-post", onPost},
      {"plugin-post-refused", onPostRefused},                {"plugin-close", onClose},
  };
  for (const auto &r : kRequests) jsbridge_set_request_handler(r.name, r.handler, nullptr);
}

void closePluginsOf(WebBrowserView *view) {
  std::vector<PluginElement *> list;
  for (auto &e : elements())
    if (e->view == view) list.push_back(e.get());
  for (PluginElement *e : list) {
    e->view = view;
    closeElement(e);
  }
  // An element whose call still runs goes when the call returns; it shows nothing more.
  for (auto &e : elements())
    if (e->view == view && e->window) {
      windowPort().destroy(e->window);
      e->window = nullptr;
    }
}

int pluginCount() { return static_cast<int>(elements().size()); }

int pluginKey(WebBrowserView *view, uint32_t type, int keyCode) {
  for (auto &e : elements()) {
    if (e->view != view || !e->plugin || e->doomed || !e->plugin->focused()) continue;
    PluginElement *el = e.get();
    Calling call(el);
    return el->plugin->handleKey(type, keyCode) ? 1 : 0;
  }
  return -1;
}

bool pluginFocused(WebBrowserView *view) {
  for (auto &e : elements())
    if (e->view == view && e->plugin && !e->doomed && e->plugin->focused()) return true;
  return false;
}

int processPluginProperty(int message, const char *text, void *element) {
  WEBCLIENT_LOG(7, "[WEB] processPluginProperty msg=%d, p1=%s, p2=0x%X\n", message, text ? text : "",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(element)));
  PluginView *plugin = PluginView::fromElementHandle(element);
  if (!plugin) return -1;
  const ZqkPluginElement &el = plugin->element();
  PluginElement *e = find(el.page, el.frame, el.id);
  if (!e) return -1;
  const char *attribute = nullptr;
  size_t limit = 1023;
  switch (message) {
    case 0:
    case 3:
    case 4: attribute = "onplugindata"; break;
    case 1:
      attribute = "onstate";
      limit = 127;
      break;
    default: return -1;
  }
  // The text as UTF-8 (plug-ins may hand GBK), cut to what the call may hold.
  const char *encoding = nullptr;
  std::string argument = decodeText(text ? text : "", text ? std::strlen(text) : 0, &encoding);
  if (argument.size() > limit) {
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(argument[cut]) & 0xC0) == 0x80) --cut;
    argument.resize(cut);
  }
  WEBCLIENT_LOG(7, message == 1 ? "[WEB] processPluginProperty stateScript = %s\n"
                                : "[WEB] processPluginProperty plugindatScript = %s\n",
                attribute);
  JsBridgeRecord *record = jsbridge_record_new();
  jsbridge_record_set_number(record, "id", e->id);
  jsbridge_record_set_text(record, "attribute", attribute);
  jsbridge_record_set_text(record, "text", argument.c_str());
  const int sent = jsbridge_frame_notice(e->page, e->frame, "plugin-call", record);
  jsbridge_record_free(record);
  return sent > 0 ? 0 : -1;
}

}  // namespace webview
