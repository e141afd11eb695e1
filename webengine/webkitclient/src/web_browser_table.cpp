// The "WebBrowser" table: the middleware's only way to its web views.
#include "jscore_api.h"
#include "plugin_elements.h"
#include "view_internal.h"
#include "web_network.h"

#include "mc_file.h"
#include "mc_thread.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "sdk_rdfs.h"
#include "sdk_text.h"

#include "thumbnail_service.h"
#include "web_engine.h"
#include "web_key_events.h"
#include "mouse_cursor.h"
#include "render_theme.h"
#include "zqk_port.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace webview;

namespace {

// How long the browser's end waits for the web processes of its views to end by themselves,
// and in all.
constexpr int kWebProcessGraceMs = 300;
constexpr int kWebProcessEndMs = 1500;

uintptr_t g_browserThread = 0;

std::string cut(const char *text) {
  std::string s = text ? text : "";
  if (s.size() > WEB_BROWSER_OPTION_MAX) s.resize(WEB_BROWSER_OPTION_MAX);
  return s;
}

// Copies text with its terminating zero when it fits (size must exceed its length).
int copyOut(const std::string &text, char *buffer, int size) {
  if (!buffer || size <= 0 || text.size() >= static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

void nothing(uintptr_t) {}

// ---- Slots --------------------------------------------------------------------------

WebBrowserView *createView(void *, const char *name, int x, int y, int width, int height, int doubleBuffer) {
  auto *view = new WebBrowserView;
  view->destroyCallback = nothing;
  if (view->init(name, std::max(x, 0), std::max(y, 0), std::max(width, 0), std::max(height, 0), doubleBuffer) != 0) {
    view->close();
    delete view;
    return nullptr;
  }
  return view;
}

int destroyView(WebBrowserView *view, int immediately) {
  if (!view) return -1;
  view->closing = true;
  if (immediately) {
    auto callback = view->destroyCallback;
    const uintptr_t user = view->destroyUserData;
    view->close();
    delete view;
    if (callback) callback(user);
    return 0;
  }
  windowPort().send(view->window, kMsgClose, 0, 0);
  return 0;
}

void *getWindow(WebBrowserView *view) { return view ? view->window : nullptr; }

int getLoadState(WebBrowserView *view, WebBrowserLoadState *out) {
  if (!view) return -1;
  if (out) {
    out->loadStatus = view->loadStatus;
    out->loadFinished = view->loadFinished;
    out->onloadDone = view->onloadDone;
    out->thirdLoadFlag = view->thirdLoadFlag;
  }
  return 0;
}

void getScriptContext(WebBrowserView *view, void **context, void **windowObject) {
  if (!view) return;
  // The page's box-side context belongs to the script bridge, which knows pages by the
  // engine's page id.
  if (context)
    *context = reinterpret_cast<void *>(static_cast<uintptr_t>(view->web ? webkit_web_view_get_page_id(view->web) : 0));
  if (windowObject) *windowObject = nullptr;
}

// The charset the view's page is taken to be in: the one the view forces, else its default.
std::string pageEncoding(WebBrowserView *view) {
  const gchar *custom = view->web ? webkit_web_view_get_custom_charset(view->web) : nullptr;
  return custom && *custom ? custom : view->settings.defaultTextEncodingName;
}

// An address as the box writes it, resolved against the view's document.
bool resolveForView(WebBrowserView *view, const char *url, std::string &out) {
  return zqk::urlResolve(view->documentUrl(), url, pageEncoding(view), zqk::localUrlsAreUtf8(), out);
}

int openUrl(WebBrowserView *view, const char *url) {
  if (!view || !url) return -1;
  std::string resolved;
  if (!*url || !resolveForView(view, url, resolved)) {
    WEBCLIENT_LOG(7, "[WebClient]open url refused: '%s'\n", url);
    return -1;
  }
  return view->openUrl(resolved.c_str());
}

int completeUrl(WebBrowserView *view, const char *url, char *buffer, int size) {
  if (!view || !url || !buffer) return -1;
  std::string result;
  if (!resolveForView(view, url, result)) result = url;  // not an address: handed back as it is
  return copyOut(result, buffer, size);
}

int loadData(WebBrowserView *view, const char *data, int length, const char *encoding) {
  if (view && view->waitsForDialogStart && data && length >= 0) startDialogViews("for a page given as data");
  if (!view || !view->web || !data || length < 0) return -1;
  GBytes *bytes = g_bytes_new(data, static_cast<gsize>(length));
  webkit_web_view_load_bytes(view->web, bytes, "text/html", encoding && *encoding ? encoding : nullptr, nullptr);
  g_bytes_unref(bytes);
  return 0;
}

int goBack(WebBrowserView *view) {
  if (!view || !view->web) return -1;
  if (view->closing) return -1;
  return stepHistory(view, -1);
}

int goForward(WebBrowserView *view) {
  if (!view || !view->web) return -1;
  if (view->closing) return -1;
  return stepHistory(view, 1);
}

int setEventCallback(WebBrowserView *view, uintptr_t userData, WebBrowserEventCallback callback) {
  if (!view || !callback) return -1;
  view->eventUserData = userData;
  view->eventCallback = callback;
  return 0;
}

void prepareWidgetLoad(WebBrowserView *, int *) {}

// Link and focus colours go into the slots of the default style sheet as "%08X" texts; the
// focus frame is 2 x focusWidth + 1 pixels. Every code rebuilds the sheet.
int setFocusStyle(WebBrowserView *view, const WebBrowserFocusStyle *style, int code) {
  if (!view || !style || code < 0 || code > 12) return -1;
  view->focusStyle = *style;
  char text[16];
  auto put = [&](int slot, uint32_t colour) {
    std::snprintf(text, sizeof text, "%08X", colour);
    zqk::themeSetDefaultStyleColor(slot, text);
  };
  const bool all = code == 0;
  if (all || code == 5) put(zqk::kThemeFocusLinkBackground, style->defaultAlinkBgColor);
  if (all || code == 1) put(zqk::kThemeFocusOutline, style->defaultFocusColor);
  if (all || code == 2) put(zqk::kThemeLink, style->defaultLinkColor);
  if ((all || code == 4) && style->defaultAlinkColor) {
    put(zqk::kThemeFocusLinkText, style->defaultAlinkColor);
    zqk::themeSetActiveLinkColor(text);
  }
  if (all || code == 3) put(zqk::kThemeVisitedLink, style->defaultVlinkColor);
  if (all || code == 8) WebKey_setCycleFocus(style->cyclicFocus != 0);
  if (all || code == 12) {
    const int64_t frame = static_cast<int64_t>(style->focusWidth) * 2 + 1;
    if (frame >= 0 && frame <= 99) {
      std::snprintf(text, sizeof text, "%02d", static_cast<int>(frame));
      zqk::themeSetDefaultStyleColor(zqk::kThemeOutlineWidth, text);
    }
  }
  WEBCLIENT_LOG(7, "[WEB] updateDefaultStyle start.\n");
  applyThemeSheet();
  WEBCLIENT_LOG(7, "[WebClient] focus style %d: frame %dpx, focus colour #%08x\n", code, style->focusWidth * 2 + 1,
                style->defaultFocusColor);
  return 0;
}

void setPassNavigationKeys(WebBrowserView *, int flag) { WebKey_setPassNavigationKeys(flag != 0); }

// The default page background is the views' base colour: only a colour text of at most 11
// characters (letters, digits and a leading '#') is taken; anything else is refused and the
// old colour stays.
void setDefaultBackground(WebBrowserView *view, const char *colour) {
  if (!view || !colour) return;
  const size_t length = strnlen(colour, 12);
  bool plain = length > 0 && length <= 11;
  for (size_t i = 0; plain && i < length; ++i)
    plain = std::isalnum(static_cast<unsigned char>(colour[i])) || (i == 0 && colour[i] == '#');
  GdkRGBA rgba;
  if (!plain || !gdk_rgba_parse(&rgba, colour)) {
    WEBCLIENT_LOG(7, "[WebClient] default background '%.16s' refused\n", colour);
    return;
  }
  for (WebBrowserView *v : allViews())
    if (v->web) setViewBackground(v, rgba);
}

int setOption(WebBrowserView *view, const char *name, const char *value) {
  if (!view || !name || !value) return -1;
  WEBCLIENT_LOG(7, "[Webkit] setoption %s %s.\n", name, value);
  if (strcasecmp(name, "browserScale") == 0) {
    if (!view->web) return -1;
    const uint64_t start = sdk_time_getMs();
    webkit_web_view_set_zoom_level(view->web, std::atoi(value) / 100.0);
    WEBCLIENT_LOG(7, "[WEB]setPageZoomFactor use time %u\n", static_cast<unsigned>(sdk_time_getMs() - start));
    return 0;
  }
  if (strcasecmp(name, "setPageViewSize") == 0) {
    const int w = std::atoi(value);
    const char *star = std::strchr(value, '*');
    view->pageViewWidth = w;
    view->pageViewHeight = star ? std::atoi(star + 1) : w;
    return 0;
  }
  if (strcasecmp(name, "userAgent") == 0) {
    userAgentOption() = cut(value);
    view->userAgent.clear();
    applyUserAgent(view->web, view->userAgentFor(nullptr));
    return 0;
  }
  if (strcasecmp(name, "HTTPHead") == 0) {
    extraHttpHeader() = cut(value);
    return 0;
  }
  if (strcasecmp(name, "proxy-info") == 0) return webnet::setProxyInfo(value);
  // The engine keeps no connections of its own to drop on an address change.
  if (strcasecmp(name, "reset_ip") == 0) return 0;
  // "clearHistory": 1 puts a floor under Back at the current entry. The engine's history
  // cannot drop one entry, so an index answers -1.
  if (strcasecmp(name, "clearHistory") == 0) return std::atoi(value) == 1 ? setHistoryFloor(view) : -1;
  return -1;
}

void getOption(WebBrowserView *view, const char *name, char *buffer) {
  if (!view || !name || !buffer) return;
  std::string text;
  if (strcasecmp(name, "browserScale") == 0) {
    if (!view->web) return;
    text = std::to_string(static_cast<int>(std::lround(webkit_web_view_get_zoom_level(view->web) * 100)));
  } else if (strcasecmp(name, "userAgent") == 0) {
    text = userAgentOption();
  } else if (strcasecmp(name, "HTTPHead") == 0) {
    text = extraHttpHeader();
  } else if (strcasecmp(name, "errorURL") == 0) {
    text = cut(view->loader.failingUrl.c_str());
  } else {
    return;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

int getUrl(WebBrowserView *view, char *buffer, int size) {
  if (!view) return -1;
  return copyOut(view->documentUrl(), buffer, size);
}

void fireTimers(WebBrowserView *) { WebEngine_fireTimers(); }

void setMediaWindow(WebBrowserView *, int, const char *, int, int) {}
void reserved20(WebBrowserView *, int, int, int) {}
void reserved21(WebBrowserView *, int) {}

// User content injected by name; injecting a name again replaces it.
std::map<std::string, WebKitUserScript *> g_scripts;
std::map<std::string, WebKitUserStyleSheet *> g_sheets;

void removeContent(const std::string &name, bool script) {
  WebKitUserContentManager *manager = userContentManager();
  if (script) {
    if (auto it = g_scripts.find(name); it != g_scripts.end()) {
      webkit_user_content_manager_remove_script(manager, it->second);
      webkit_user_script_unref(it->second);
      g_scripts.erase(it);
    }
  } else if (auto it = g_sheets.find(name); it != g_sheets.end()) {
    webkit_user_content_manager_remove_style_sheet(manager, it->second);
    webkit_user_style_sheet_unref(it->second);
    g_sheets.erase(it);
  }
}

// The bytes a "ui://" or "file://" name refers to; false for other names and empty files.
bool readNamedContent(const char *text, std::string *out) {
  if (strncasecmp(text, "ui://", 5) == 0) {
    const char *path = text + 5;
    while (*path == '/') ++path;
    char *data = nullptr;
    int length = 0;
    if (sdk_rdfs_load(path, RDFS_TYPE_UI, &data, &length) != 0 || !data || length <= 0) return false;
    out->assign(data, static_cast<size_t>(length));
    return true;
  }
  if (strncasecmp(text, "file://", 7) == 0) {
    // A file source is a box path: it is read under the box's file root, and one that climbs
    // out of the root is refused, so a page never has a host file read and run.
    const char *path = text + 7;
    while (*path == '/') ++path;
    char full[4096];
    if (McFileSys_mapPath((std::string("/") + path).c_str(), full, sizeof full) != 1) {
      WEBCLIENT_LOG(3, "[WebClient] user content refused: %s is not a box file\n", text);
      return false;
    }
    const int fd = open(full, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return false;
    }
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) out->append(chunk, static_cast<size_t>(n));
    ::close(fd);
    return !out->empty();
  }
  return false;
}

std::vector<const char *> patternList(const char **items, int count) {
  std::vector<const char *> list;
  for (int i = 0; items && i < count; ++i)
    if (items[i]) list.push_back(items[i]);
  list.push_back(nullptr);
  return list;
}

int injectUserContent(WebBrowserView *view, const char *name, const char *text, const char **allowList,
                      int allowCount, const char **denyList, int denyCount, const char *frames, const char *level,
                      const char *time, int, int kind) {
  if (!view || !text || kind < 1 || kind > 4) return -1;
  std::string bytes;
  if (kind == WEB_USER_CONTENT_SCRIPT_FILE || kind == WEB_USER_CONTENT_STYLE_FILE) {
    if (!readNamedContent(text, &bytes)) return -1;
  } else {
    bytes = text;
  }
  const char *encoding = nullptr;
  const std::string source = decodeText(bytes.data(), bytes.size(), &encoding);
  const std::string key = name ? name : "";
  const bool script = kind <= 2;
  WEBCLIENT_LOG(7, script ? "[WebClient] injectJS url:%s encoding:%s \n" : "[WebClient] injectCSS url:%s encoding:%s \n",
                key.c_str(), encoding);
  const auto allow = patternList(allowList, allowCount), deny = patternList(denyList, denyCount);
  const bool topOnly = frames && std::strcmp(frames, "topframe") == 0;
  const auto injected = topOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
  removeContent(key, script);
  if (script) {
    const bool atEnd = time && std::strcmp(time, "bottom") == 0;
    WebKitUserScript *s = webkit_user_script_new(
        source.c_str(), injected, atEnd ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow.size() > 1 ? allow.data() : nullptr, deny.size() > 1 ? deny.data() : nullptr);
    webkit_user_content_manager_add_script(userContentManager(), s);
    g_scripts[key] = s;
  } else {
    const bool author = level && std::strcmp(level, "authortype") == 0;
    WebKitUserStyleSheet *s = webkit_user_style_sheet_new(
        source.c_str(), injected, author ? WEBKIT_USER_STYLE_LEVEL_AUTHOR : WEBKIT_USER_STYLE_LEVEL_USER,
        allow.size() > 1 ? allow.data() : nullptr, deny.size() > 1 ? deny.data() : nullptr);
    webkit_user_content_manager_add_style_sheet(userContentManager(), s);
    g_sheets[key] = s;
  }
  return 0;
}

int removeUserContent(WebBrowserView *view, const char *name, int kind) {
  if (!view || !name) return -1;
  if (kind == 1)
    removeContent(name, true);
  else if (kind == 2)
    removeContent(name, false);
  return 0;
}

void finalize() {
  WEBCLIENT_LOG(7, "[WEB] WebBrowser_finalize \n");
  WebBrowser_destroyAllViews();
  // The named objects go with the browser: their finalize callbacks run, and the next start
  // installs what is registered then.
  jscore_real_release_names();
  jscore_real_unregister_all(0);
  dropPreparedEngineViews();
  awaitEndedWebProcesses(kWebProcessGraceMs, kWebProcessEndMs);
  WEBCLIENT_LOG(7, "[WEB] WebSetting::clearStaticLocalVar \n");
  WebSetting::clearStaticLocalVar();
  sdk_unregisterModule("WebBrowser");
}

int getOpeningUrl(WebBrowserView *view, char *buffer, int size) {
  if (!view) return -1;
  const int result = copyOut(view->loader.loadUrl, buffer, size);
  if (result == 0) WEBCLIENT_LOG(7, "[WEB] getOpeningURL = %s", buffer);
  return result;
}

// Slot 26: the plug-in's data for its element's page function. Called on another thread, the
// call is carried out on the browser thread (the text and handle are kept until then).
void processPluginProperty(int message, const char *text, void *element) {
  if (McThread_self() == g_browserThread) {
    webview::processPluginProperty(message, text, element);
    return;
  }
  struct Later {
    int message;
    std::string text;
    void *element;
  };
  auto *later = new Later{message, text ? text : "", element};
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer user) -> gboolean {
    auto *l = static_cast<Later *>(user);
    webview::processPluginProperty(l->message, l->text.c_str(), l->element);
    return G_SOURCE_REMOVE;
  }, later, [](gpointer user) { delete static_cast<Later *>(user); });
}

const WebBrowserInterface kTable = {
    createView,        destroyView,       getWindow,        getLoadState,      getScriptContext,
    openUrl,           completeUrl,       loadData,         goBack,            goForward,
    setEventCallback,  prepareWidgetLoad, setFocusStyle,    setPassNavigationKeys,
    setDefaultBackground, setOption,      getUrl,           fireTimers,        getOption,
    setMediaWindow,    reserved20,        reserved21,       injectUserContent, removeUserContent,
    finalize,          getOpeningUrl,     processPluginProperty,
};

bool onBrowserThread() { return McThread_self() == g_browserThread; }

// Hands a command back to the browser thread through the control module's loop (slot 1).
void postToBrowserThread(uintptr_t command) {
  auto *control = static_cast<void *const *>(sdk_getControlOps());
  if (!control || !control[1]) return;
  reinterpret_cast<int (*)(uintptr_t, uintptr_t, uintptr_t)>(control[1])(32, command, 0);
}

}  // namespace

static_assert(sizeof(WebBrowserInterface) == 27 * sizeof(void *), "the table has 27 slots");

extern "C" {

int WebBrowser_initialize(void) {
  g_browserThread = McThread_self();
  resetDialogViews();
  webnet::setPromptStarter(WebBrowser_startDialogViews);  // the credentials prompt is a dialog page
  installPageRequests();
  SdkModule record{};
  record.table = const_cast<WebBrowserInterface *>(&kTable);
  sdk_registerModule("WebBrowser", &record);
  return 1;
}

const WebBrowserInterface *WebBrowser_interface(void) { return &kTable; }

void WebBrowser_destroyAllViews(void) {
  for (WebBrowserView *view : allViews()) destroyView(view, 1);
  cursorDestroy();  // made again with the next first view
}

int WebBrowser_clearAllMemoryCache(void) {
  if (!onBrowserThread()) {
    WEBCLIENT_LOG(7, "[WEB] WebBrowser_clearAllMemoryCache() mainThreadId:%d currentThread():%d \n",
                  static_cast<int>(g_browserThread), static_cast<int>(McThread_self()));
    postToBrowserThread(534);
    return 0;
  }
  WEBCLIENT_LOG(7, "[WebClient] WebBrowser clear all memory cache! Enter\n");
  if (WebKitWebContext *context = engineContext()) webkit_web_context_clear_cache(context);
  ThumbnailService_clearCache();  // the folders' Thumbs.db files, written back first
  WEBCLIENT_LOG(7, "[WebClient] WebBrowser clear all memory cache! Out\n");
  return 0;
}

int WebBrowser_clearSurfaceCache(void) {
  if (!onBrowserThread()) {
    WEBCLIENT_LOG(7, "[WEB] WebBrowser_clearSurfaceCache() mainThreadId:%d currentThread():%d \n",
                  static_cast<int>(g_browserThread), static_cast<int>(McThread_self()));
    postToBrowserThread(533);
    return 0;
  }
  WEBCLIENT_LOG(7, "[WebClient] WebBrowser clear all surface cache! Enter\n");
  WEBCLIENT_LOG(7, "[WebClient] WebBrowser clear all surface cache! Out\n");
  return 0;
}

int WebView_resolveUrl(const char *base, char *buffer) {
  if (!base || !buffer) return -1;
  std::string resolved;
  if (!zqk::urlResolve(base, buffer, std::string(), zqk::localUrlsAreUtf8(), resolved)) return -1;
  // The caller sized the buffer for the base plus the relative text.
  const size_t room = std::strlen(base) + std::strlen(buffer) + 1;
  if (resolved.size() >= room) return -1;
  std::memcpy(buffer, resolved.c_str(), resolved.size() + 1);
  return 0;
}

}  // extern "C"
