// Inside the web views: the window seam, the engine seam and the view record.
#pragma once

#include "web_browser.h"

#include "jsbridge.h"
#include "reveal_transition.h"
#include "sdk_print.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define WEBCLIENT_LOG(level, ...) SDK_LOG("debug-webclient-level", level, __VA_ARGS__)

struct McSurface;

namespace webview {

// A URL for the log: without its query and fragment, which may carry tokens.
inline std::string redactedUrl(const std::string &url) { return url.substr(0, url.find_first_of("?#")); }

// Window messages the view handles.
enum : int {
  kMsgWindowState = 0x000F,
  kMsgCommand = 0x0020,
  kMsgLoopTimer = 0x1001,
  kMsgClose = 0x4102,
  kMsgPaint = 0x4104,
  kMsgLayout = 0x4107,
  kMsgClearByte = 0x8001,
  kMsgSystem = 0x8006,
  kMsgInvalidate = 0x8014,
  kMsgInputWindow = 0x801A,
  kMsgWindowCommand = 0x8020,
  kMsgManager = 0x8029,
  kMsgLoadUrl = 0x1008007,
  kMsgCommand2 = 0x1008008,
  kMsgCommandPayload = 0x1000020,  // kMsgCommand with its text carried in the message
};
enum : int { kWindowFocusIn = 3, kWindowFocusOut = 4, kWindowPageViewSize = 13, kWindowLaceColour = 14 };
enum : int { kManagerScreenSize = 6, kManagerFillColour = 7, kManagerPausePaint = 8 };

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  Rect united(const Rect &other) const;
  Rect intersected(const Rect &other) const;
};

using WindowProc = int (*)(void *user, int message, uintptr_t p1, uintptr_t p2);

// 32-bit ARGB pixels, rows `pitch` bytes apart.
struct Pixels {
  uint32_t *pixels = nullptr;
  int pitch = 0;
  int width = 0, height = 0;
  Rect clip{0, 0, 1 << 30, 1 << 30};  // where drawing may land
  uint32_t *row(int y) const { return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + y * pitch); }
};

// Copies (or, with blend, composes source-over) the source rectangle to (dx, dy), clipped
// to both pixel areas.
void blitPixels(const Pixels &dst, int dx, int dy, const Pixels &src, const Rect &from, bool blend);
void fillPixels(const Pixels &dst, const Rect &area, uint32_t colour);

// What a view needs of the window system. Rectangles are in window coordinates except
// rect(), which is the window's place on the screen.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  virtual void *create(const char *name, uint32_t style, WindowProc proc, void *user, const Rect &rect) = 0;
  virtual void destroy(void *window) = 0;
  virtual Rect rect(void *window) = 0;
  virtual void setRect(void *window, const Rect &rect) = 0;
  virtual bool visible(void *window) = 0;
  // Non-zero z-order and opacity: a view over another one blends.
  virtual bool blends(void *window) = 0;
  virtual void invalidate(void *window, const Rect &rect, bool transparent) = 0;
  virtual int send(void *window, int message, uintptr_t p1, uintptr_t p2) = 0;
  virtual void postManager(int command, uintptr_t argument) = 0;
  // The stack buffer the windows are composed in, clipped to what the window may paint now;
  // false without one.
  virtual bool lockStack(void *window, Pixels *out) = 0;
  virtual void unlockStack() = 0;
  virtual bool pageViewSize(int *width, int *height) = 0;
  virtual void screenSize(int *width, int *height) = 0;
  virtual void setPaintSuspended(bool suspended) = 0;
  // The window manager's page-view size (window_manager_set_page_view_size).
  virtual void setPageViewSize(int width, int height) = 0;
  // Sends a window-manager command to the window system at once (no window): its answer. The
  // argument is read during the call.
  virtual int sendManager(int command, uintptr_t argument) = 0;
  // Shows or hides a window by the window system's show code; places it in the z-order.
  virtual void show(void *, int) {}
  virtual void setZorder(void *, int) {}
  virtual int zorder(void *) { return 0; }
  // Posts a message to the window (its callback runs later from the loop).
  virtual void post(void *window, int message, uintptr_t p1, uintptr_t p2) { send(window, message, p1, p2); }
  // During the window's paint message: the stack buffer as a surface and the clip to respect
  // (screen pixels). False without one.
  virtual bool paintSurface(void *, McSurface **, Rect *) { return false; }
  // The first two values of the window system's page-view rectangle; false without them.
  virtual bool pageViewRect(int *, int *) { return false; }
};

// The port views use; tests may put their own in place (null restores the default).
WindowPort &windowPort();
void setWindowPort(WindowPort *port);

// The engine: the web context shared by every view, null when the engine cannot run.
WebKitWebContext *engineContext();

// The tablet user agent, and the host fragment of the video site whose pages get it (as do
// addresses with "iPad") while tabletAgentOn(): "use-ipad-video" begins with y/Y, or
// "iPadUserAgent" has any value.
inline constexpr const char *kTabletVideoHost = "video.ipad.";
inline constexpr const char *kTabletUserAgent =
    "Mozilla/5.0(iPad; U; CPU iPhone OS 3_2 like Mac OS X; en-us) AppleWebKit/531.21.10 (KHTML, like Gecko) "
    "Version/4.0.4 Mobile/7B314 Safari/531.21.10";
bool tabletAgentOn();

// The configuration switches that begin with "y"/"Y" (or the given first letters).
bool iniYes(const char *key);
int iniInt(const char *key);
std::string iniText(const char *key);

// The view's preferences given to the engine's settings.
struct WebSetting {
  std::string cursiveFontFamily = "Comic Sans MS";
  int defaultFixedFontSize = 13;
  int defaultFontSize = 16;
  std::string defaultTextEncodingName = "GB2312";
  std::string fantasyFontFamily = "Comic Sans MS";
  std::string fixedFontFamily = "Courier New";
  bool javaEnabled = true;
  bool javaScriptEnabled = true;
  bool javaScriptCanOpenWindowsAutomatically = true;
  int minimumFontSize = 9;
  int minimumLogicalFontSize = 9;
  bool pluginsEnabled = true;
  bool privateBrowsing = false;
  std::string sansSerifFontFamily = "Arial";
  std::string serifFontFamily = "Times New Roman";
  std::string standardFontFamily = "Times New Roman";
  bool loadsImagesAutomatically = true;
  bool usesPageCache = false;

  // Copies the preferences into the engine's settings.
  void apply(WebKitSettings *settings) const;
  // The user agent: the configured "user-agent"/"userAgent" text, else the composition.
  static std::string buildUserAgent(const std::string &product);
  static std::string platformName() { return "Windows NT "; }
  // Forgets the cached configured user agent (a view was deleted).
  static void forgetConfiguredUserAgent();
  static void clearStaticLocalVar();
};

}  // namespace webview

struct WebViewInput;

// A web view: one engine page in an offscreen window, painted into one window of the
// window system.
struct WebBrowserView {
  enum Kind { kOther = 0, kMain = 1, kPageWidget = 3, kEvent = 4 };

  // Kind flags and identity.
  bool isMainFrame = false, isEventFrame = false, isPageWidget = false, isSoftKeyboard = false;
  bool isDialogView = false;          // one of the script dialogs' views (their own web process)
  bool waitsForDialogStart = false;   // a dialog view without its engine view yet
  std::string pendingUrl;             // what it loads once the dialog views start
  Kind kind = kOther;
  std::string name;
  int width = 0, height = 0;
  bool progressiveDisplay = false;
  // The first focus of a loaded page (on at creation; the loader sets it again at every load).
  bool useFirstFocus = true;
  bool resized = false;

  // State of the view.
  void (*destroyCallback)(uintptr_t) = nullptr;
  uintptr_t destroyUserData = 0;
  bool canPaint = false;
  int refCount = 1;
  void *window = nullptr;
  uint32_t windowStyle = 0;  // the style the view's window was made with
  bool doubleBuffered = false;
  bool closing = false;
  std::vector<uint32_t> backStore;  // the back surface, width x height, empty when dropped
  int backWidth = 0, backHeight = 0;
  webview::Pixels backPixels() { return {backStore.data(), backWidth * 4, backWidth, backHeight}; }
  webview::Rect invalidated;
  webview::Rect repaint{0, 0, -1, -1};
  webview::Rect pendingCopy;  // damage not yet copied into the back surface
  bool visiblePainted = false;
  bool firstPaintLogged = false;  // the first paint of MainFrame after a finished load was logged
  bool bootStageLogged = false;   // EventFrame: its first loaded page was logged as a boot stage
  bool cookiesSaved = false;      // Back keys: the jar was saved at cookieSaveMs
  uint64_t cookieSaveMs = 0;
  webview::WebSetting settings;
  std::string userAgent;
  int loadStatus = 0, loadFinished = 0;
  bool onloadDone = false, thirdLoadFlag = false;
  bool windowStateKnown = false;
  int storedWidth = 0, storedHeight = 0;
  bool storedFocused = false, storedDoubleBuffer = false;
  uint32_t windowFlags = 0;
  uintptr_t inputWindow = 0;
  WebBrowserEventCallback eventCallback = nullptr;
  uintptr_t eventUserData = 0;
  WebBrowserFocusStyle focusStyle{};
  int pageViewWidth = 0, pageViewHeight = 0;  // page settings' page view size (0: none)
  // Page settings of the page scripts: the screen size (from "screen-width"/"screen-height"
  // when a load starts and it is still empty, else what a page declared) and the narrow-page
  // flag (a screen narrower than 1280).
  int screenWidth = 0, screenHeight = 0;
  bool narrowPage = false;
  // The base colour of the view's pages (transparent over video unless the box asks for a
  // colour), and whether about:blank is shown, whose root is painted transparent instead.
  GdkRGBA background{0, 0, 0, 0};
  bool blankShown = false;
  // Media elements play through the box's player front end (the engine's own media support is
  // off); decided at creation and before each load.
  bool mediaThroughBox = false;
  // The oldest history entry Back may reach after "clearHistory" 1 (a reference), or null.
  WebKitBackForwardListItem *historyFloor = nullptr;
  uint8_t setByte = 0;
  // The page-enter effect of the document shown (page_transitions.cpp).
  struct PageEffect {
    reveal::Declaration enter, exit;
    int state = 0;                // 0 none, 1 declared, 2 started
    bool running = false;         // composing the new picture over the old one
    int64_t startMs = 0;
    unsigned timer = 0;           // the GLib source of the ticks
    int width = 0, height = 0;    // of the old picture
    std::vector<uint32_t> old;    // what the window showed before the page
    std::vector<uint8_t> mask;    // the coverage at maskProgress
    float maskProgress = -1;
    int frames = 0;               // composed so far
  } pageEffect;

  // Back entries of the engine views the view had before its page moved to another process,
  // oldest first: Back goes on to them once the engine view's own history is used up.
  std::vector<std::string> carriedBack;

  // The engine.
  GtkWidget *offscreen = nullptr;
  WebKitWebView *web = nullptr;
  WebViewInput *input = nullptr;  // keys, pointer, touch and input-method text (view_input_hook.cpp)
  // Expires when the view is deleted: an event delivered to it can see that the page closed the
  // view meanwhile (delivering a key serves the page's requests while it waits).
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  // Frame loader client state (main frame).
  struct Loader {
    std::string loadUrl;
    uint64_t loadStartMs = 0;
    bool paintFirstLayout = false;
    bool paintAfterLoaded = false;
    bool paintAfterDocumentLoaded = false;
    bool pageFinishedSent = false;
    bool transparent = false;
    std::string failingUrl;
    std::string committedUrl;
    bool receivedData = false;
    bool cancelled = false;
    bool failed = false;
    bool loading = false;
    std::vector<uint64_t> crashReloadsMs;  // when the page was loaded again after its process ended
    unsigned loadsStarted = 0;             // main-frame loads started in the view's engine views
  } loader;

  // Operations.
  int init(const char *viewName, int x, int y, int w, int h, int flag);
  // The engine view in its offscreen window, in the web process processPartner picks. 0, or -1.
  int makeEngineView();
  void close();
  int message(int msg, uintptr_t p1, uintptr_t p2);
  void paint();
  void invalidate(const webview::Rect &rect);
  void setCanPaintNow(bool flag, bool paintingNow);
  bool isFrameSetFinished() const { return loader.pageFinishedSent; }
  void setLoadStatus(int status);
  std::string userAgentFor(const char *url);
  std::string documentUrl() const;
  int openUrl(const char *url);
  // Loads `url` in a new engine view in a process of the class `processClass` (processClassFor)
  // in the place of the current one, which goes. `carryCurrent`: the page shown becomes a
  // back entry. 0, or -1.
  int moveToProcess(const char *url, int processClass, bool carryCurrent);
  // The back step past the engine view's own history: the newest carried entry. 0 when it went.
  int backToCarried();
  int frameTypeCode() const;
  void resizeEngine(int w, int h);
  void onDamage(const webview::Rect &area);
  void copyFromEngine(const webview::Rect &area);
  bool ensureBackingStore();
  void deleteBackingStore();
  void updateContent();
  void paintIntoWindow();
  void noteFirstPaint();
  void paintRequest(uintptr_t p1, uintptr_t p2);
  void carouselFileUpdated(uintptr_t record);
  std::string carouselCut;  // the path of the last carousel update, for its frame's report
  void procMsgFieldType();
  void procWindowType(uintptr_t sub, uintptr_t p2);
  void connectLoaderSignals();
  // The engine view's size, colour and place in the offscreen window, and the view's signals on it.
  void attachEngineView();
  void applyViewSettings();
};

namespace webview {
// The frame loader client's steps (frame_loader_client.cpp).
void loaderProgressStarted(WebBrowserView *view);
void loaderProgressFinished(WebBrowserView *view);
// The "browserapp" option (quick show is kind 2); 0 when absent.
bool browserappPresent();
int browserappOption(int kind);
// The browser application's show-scrollbar switch.
inline constexpr int kBrowserappShowScrollbars = 3;
// The box's default style sheet (page_theme.cpp): (re)built from the theme's slots and the
// show-scrollbar switch; ensureThemeSheet builds it when no view has yet.
void applyThemeSheet();
void ensureThemeSheet();
bool isLocalScheme(const std::string &url, bool dvbIsLocal = true);
// Page events.
void postPageEvent(uintptr_t code, uintptr_t parameter);
// Text decoding of user content and resource scripts: UTF-8 when valid, else GB18030, else Latin-1.
std::string decodeText(const char *bytes, size_t length, const char **encodingName);
// The process-wide texts of the options "userAgent" and "HTTPHead".
std::string &userAgentOption();
std::string &extraHttpHeader();
// The user agent in the form the engine accepts as a header value: a product token without
// its version ("brellian/") loses the slash; every other text is handed over unchanged.
std::string engineUserAgent(const std::string &text);
void applyUserAgent(WebKitWebView *web, const std::string &text);
// Every live view.
std::vector<WebBrowserView *> allViews();
// The live view whose engine page is `page`, or null.
WebBrowserView *viewOfPage(uint64_t page);
// Page scripts (page_requests.cpp): the settings of every frame and the handlers of the page
// requests, registered with the bridge once per process.
// The page request "database-fetch" {id, url} of a trusted frame: the box downloads the
// database and answers with the page notice "database-fetched" {id, status, file}.
void onDatabaseFetch(void *user, const JsBridgeRequester *from, const JsBridgeRecord *record);
// The page request "database-fetch-seen" {id}: a frame heard the notice of that fetch (and took
// the file when it was its own); once every frame has, a file nobody took is removed.
void onDatabaseFetchSeen(void *user, const JsBridgeRequester *from, const JsBridgeRecord *record);
// The reader of dvb:// files of the broadcast carousel for the databases trusted frames fetch:
// hands the whole file to `sink` (with `context`; a sink that takes fewer bytes than it was
// given stops the read) on the fetch's own thread, and answers 0 when the file was read whole,
// anything else when it was not. Without one (null uninstalls) dvb:// files are read through
// the scheme layer from the carousel file server behind the "dvbcore" table.
using CarouselReader = int (*)(const char *url, size_t (*sink)(void *context, const char *data, size_t length),
                               void *context);
void setCarouselReader(CarouselReader reader);
void installPageRequests();
// Media elements through the box's player front end (media_elements.cpp). The page request
// "media" of the page scripts.
void installMediaRequests();
// Switches the engine's own media support off while a "vod" table with its player front end is
// registered, on again otherwise; the view's new state.
bool updateMediaSetting(WebBrowserView *view);
// The media elements of the view (or of one of its frames, the frame's document having gone).
void dropMediaElements(WebBrowserView *view);
void dropFrameMediaElements(WebBrowserView *view, uint64_t frame);
// Clears the video holes of the view's media elements within `area` (view coordinates) in
// pixels that hold the view at (dx, dy).
void clearMediaHoles(WebBrowserView *view, const Pixels &target, int dx, int dy, const Rect &area);
// The media types the box plays, comma-separated.
std::string mediaTypesText();
// The screen-size setting from the configuration while it is empty.
void ensureScreenSize(WebBrowserView *view);
// One step through the view's history: 0 when it went, 1 when there is nothing there or the
// step would pass the floor of "clearHistory".
int stepHistory(WebBrowserView *view, int delta);
// "clearHistory" 1: the current entry becomes the floor. 0, or -1 without an engine view.
int setHistoryFloor(WebBrowserView *view);
void registerView(WebBrowserView *view);
// The view's base colour; the engine paints it unless about:blank is shown.
void setViewBackground(WebBrowserView *view, const GdkRGBA &colour);
// About:blank is shown (or no longer): its root is painted transparent, the window below shows.
void noteBlankPage(WebBrowserView *view, bool blank);
// Makes the engine view count as focused in its offscreen window, which never gets the focus
// of the display: ":focus" rules match and document.hasFocus() answers true.
void giveEngineFocus(WebBrowserView *view);
// The "draw" handler of a view's offscreen window: clears it before the engine view draws.
gboolean clearOffscreen(GtkWidget *widget, cairo_t *cr, gpointer);
void unregisterView(WebBrowserView *view);
WebKitUserContentManager *userContentManager();
void installGlobalUserContent();
// Web processes (view_process.cpp). The engine view whose web process a new engine view of
// `view` shares: MainFrame and EventFrame share one, the dialog views another, as long as it
// hosts trusted pages only; null: a process of its own (always for an untrusted page).
WebKitWebView *processPartner(const WebBrowserView *view, bool untrusted = false);
// A process hosts pages of one trust class: whether the engine view's process is for untrusted
// pages (it was made for one, or has shown one).
bool engineViewUntrusted(WebKitWebView *web);
// The engine view's process is for untrusted pages from now on.
void markEngineViewUntrusted(WebKitWebView *web);
// The engine view committed `url` in its main frame.
void noteEngineViewCommitted(WebKitWebView *web, const char *url);
// Whether the view's page may go to `url` in its engine view's process, or needs a new engine
// view in a process of the other class (about:blank stays wherever it is).
enum { kSameProcess = 0, kTrustedProcess = 1, kUntrustedProcess = 2 };
int processClassFor(WebBrowserView *view, const char *url);
// One line with the view's page id, its web process and the process's class, once known.
void logPageProcess(const WebBrowserView &view);
// A new engine view with the view's settings, in the web process of `related` (null: a
// process of its own); it learns its web process's id when its page reports it.
WebKitWebView *newEngineView(WebBrowserView &view, WebKitWebView *related);
// The engine view made for MainFrame or EventFrame before the view (a full reference the
// caller takes over), or null.
WebKitWebView *takePreparedEngineView(const WebBrowserView *view);
// Destroys the engine views that no view took.
void dropPreparedEngineViews();
// Notes the web process of an engine view about to be destroyed.
void noteClosingEngineView(WebKitWebView *web);
// Runs the engine until the web processes noted have ended (those that still host a view
// excepted), for at most `limitMs`; those still there after `graceMs` are told to end. A
// stopped browser leaves no web process behind.
void awaitEndedWebProcesses(int graceMs, int limitMs);
// The dialog views have started (they make their engine views at once).
bool dialogViewsStarted();
// Gives every waiting dialog view its engine view and its pending load; `why` is logged.
void startDialogViews(const char *why);
// A dialog view finished a load: the first time all of them have, it is logged as a boot stage.
void noteDialogPageLoaded();
// A new middleware run: the dialog views wait again.
void resetDialogViews();
// config.ini names a dialog page of its own for at least one dialog view. Such a page may come
// from a server: the dialog views then start once MainFrame has painted, so that the first
// dialog does not wait on the network. The box's own dialog pages load with the first dialog.
bool dialogPagesNamedInConfig();
// Page-enter effects (page_transitions.cpp). The page request "page-transition" {name,
// content} of a page's metas.
void installTransitionRequests();
// During paintIntoWindow of a double-buffered view whose window is at (toX, toY) of the stack
// buffer: starts a declared effect, and while one runs composes the back surface over the old
// picture there. True when it painted the window (the usual copy is left out).
bool pageEffectPaint(WebBrowserView *view, const Pixels &screen, int toX, int toY);
// The eased progress of the running effect (1 when none runs).
float pageEffectProgress(const WebBrowserView *view);
// A new load, or the view closes: the effect state starts again and a running effect ends.
void resetPageEffect(WebBrowserView *view);
// Runs UTF-8 script in the view's main frame without waiting for its result.
void runScript(WebKitWebView *web, const std::string &script);
// The view's own message procedure.
int viewMessageProc(void *user, int message, uintptr_t p1, uintptr_t p2);
// The input side of a view, made once its engine view exists (view_input_hook.cpp).
WebViewInput *makeViewInput(WebBrowserView *view);
}  // namespace webview
