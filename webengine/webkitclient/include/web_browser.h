/* The "WebBrowser" table: how the middleware drives web views.
 *
 * WebBrowser_initialize registers the table under the module name "WebBrowser"
 * (sdk_registerModule, instance and hooks null). Callers keep the table pointer and call a
 * slot with the view handle returned by createView as first argument (except createView,
 * finalize and processPluginProperty). Results: 0 success, -1 failure, unless a slot says
 * otherwise; a null view handle gives -1 (getWindow: null) or does nothing.
 *
 * Every slot runs on the browser thread (the middleware thread that called
 * WebBrowser_initialize); only the two cache-clearing entry points forward themselves to it.
 */
#ifndef WEB_BROWSER_H
#define WEB_BROWSER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A web view (opaque). */
typedef struct WebBrowserView WebBrowserView;

/* ---- Page events (posted as (WEB_EVENT_SYSTEM, code, parameter)) ---- */
#ifndef MC_MISC_UMT_SYSTEM
#define MC_MISC_UMT_SYSTEM 0x8006
#endif
#define WEB_EVENT_SYSTEM 0x8006

/* Page-open events; the parameter is the frame type code below. */
#define UVO_MISC_HTML_OPEN_START 5975
#define UVO_MISC_HTML_OPEN_FINISHED 5974

/* Frame type codes: the parameter of the page-open events. */
#define WEB_FRAME_TYPE_OTHER 0
#define WEB_FRAME_TYPE_MAIN 1
#define WEB_FRAME_TYPE_PAGE_WIDGET 3
#define WEB_FRAME_TYPE_EVENT 4

/* Load errors of a resource (parameter 0). */
#define WEB_EVENT_ERR_CONNECT 4012    /* connection failed */
#define WEB_EVENT_ERR_HOST 4021       /* host name not resolved */
#define WEB_EVENT_ERR_PROXY 4031      /* proxy not resolved or not reachable */
#define WEB_EVENT_ERR_NOT_FOUND 4404  /* read error (also: a "dvb://" send error) */
#define WEB_EVENT_ERR_TIMEOUT 4408    /* time-out or secure connection failed */
/* The main resource of the main frame came with an HTTP status below 200 or above 399:
 * code WEB_EVENT_HTTP_STATUS_BASE + status, parameter the kind of view below. */
#define WEB_EVENT_HTTP_STATUS_BASE 4000
#define WEB_HTTP_STATUS_KIND_EVENT_FRAME 1100
#define WEB_HTTP_STATUS_KIND_MAIN_FRAME 1200
#define WEB_HTTP_STATUS_KIND_PAGE_WIDGET 1400
#define WEB_HTTP_STATUS_KIND_OTHER 1

/* ---- Load state (slot 3) ---- */

/* loadStatus values. */
#define WEB_LOAD_STATUS_STARTED 0   /* provisional load started, or a client redirect */
#define WEB_LOAD_STATUS_COMMITTED 1 /* the first data was committed */
#define WEB_LOAD_STATUS_FINISHED 2  /* the load finished */
#define WEB_LOAD_STATUS_LAYOUT 3    /* first visually non-empty layout */
#define WEB_LOAD_STATUS_FAILED 4    /* the load failed */
/* loadFinished values. */
#define WEB_LOAD_FINISHED_NO 0
#define WEB_LOAD_FINISHED_FAILED 1
#define WEB_LOAD_FINISHED_DONE 2

typedef struct WebBrowserLoadState {
  int32_t loadStatus;   /* WEB_LOAD_STATUS_* */
  int32_t loadFinished; /* WEB_LOAD_FINISHED_* */
  int32_t onloadDone;   /* 1 once a resource finished or the onload handlers ran */
  int32_t thirdLoadFlag;
} WebBrowserLoadState;

/* ---- Focus style (slot 12): twelve words, property codes 1..12 in this order ---- */
typedef struct WebBrowserFocusStyle {
  uint32_t defaultFocusColor;   /* 1 */
  uint32_t defaultLinkColor;    /* 2 */
  uint32_t defaultVlinkColor;   /* 3 */
  uint32_t defaultAlinkColor;   /* 4 */
  uint32_t defaultAlinkBgColor; /* 5 */
  uint32_t activeColor;         /* 6 */
  uint32_t alinkColor;          /* 7 */
  int32_t cyclicFocus;          /* 8 */
  int32_t border;               /* 9 */
  int32_t display;              /* 10 */
  int32_t cornerType;           /* 11 */
  int32_t focusWidth;           /* 12 */
} WebBrowserFocusStyle;

/* Called after the view handled each window message: (user data, message, p1, p2). */
typedef int (*WebBrowserEventCallback)(uintptr_t userData, int message, uintptr_t p1, uintptr_t p2);

/* User content kinds (slot 22). */
#define WEB_USER_CONTENT_SCRIPT_FILE 1
#define WEB_USER_CONTENT_SCRIPT_TEXT 2
#define WEB_USER_CONTENT_STYLE_FILE 3
#define WEB_USER_CONTENT_STYLE_TEXT 4

/* Option texts (slots 15 and 18) are cut to this many characters; getOption writes at most
 * WEB_BROWSER_OPTION_MAX + 1 bytes into the caller's buffer. */
#define WEB_BROWSER_OPTION_MAX 1023

/* ---- The table: 27 slots, in this order ---- */
typedef struct WebBrowserInterface {
  /* 0: a new view or null. Names: "MainFrame...", "EventFrame...", "PageWidget..." pick the
   * kind; doubleBuffer 1 for the main frame. Negative x, y, width, height become 0. */
  WebBrowserView *(*createView)(void *parent, const char *name, int x, int y, int width, int height,
                                int doubleBuffer);
  /* 1: immediately != 0 closes and deletes at once; 0 leaves it to the view's window
   * (message 0x4102): do not touch the view afterwards. */
  int (*destroyView)(WebBrowserView *view, int immediately);
  /* 2: the view's window (GfxWindow *); null for a null view. */
  void *(*getWindow)(WebBrowserView *view);
  /* 3: fills the four load-state words. */
  int (*getLoadState)(WebBrowserView *view, WebBrowserLoadState *out);
  /* 4: the main frame's script context, a pointer-sized word: the engine's page id by which
   * the script bridge knows the page (0 while unknown); and its window object (null while
   * unknown). */
  void (*getScriptContext)(WebBrowserView *view, void **outContext, void **outWindowObject);
  /* 5: loads the URL in the main frame; 0 started, -1 null URL or refused. */
  int (*openUrl)(WebBrowserView *view, const char *url);
  /* 6: resolves url against the main frame's document into buffer (size bytes, may be the
   * same buffer as url); -1 when it does not fit (buffer left untouched). */
  int (*completeUrl)(WebBrowserView *view, const char *url, char *buffer, int size);
  /* 7: loads the bytes as "text/html" in the given encoding; -1 without data. */
  int (*loadData)(WebBrowserView *view, const char *data, int length, const char *encoding);
  /* 8, 9: 0 moved, 1 nothing to move to, -1 while closing. */
  int (*goBack)(WebBrowserView *view);
  int (*goForward)(WebBrowserView *view);
  /* 10: -1 for a null callback. */
  int (*setEventCallback)(WebBrowserView *view, uintptr_t userData, WebBrowserEventCallback callback);
  /* 11: does nothing. */
  void (*prepareWidgetLoad)(WebBrowserView *view, int *word);
  /* 12: applies one property (1..12) or all (0). */
  int (*setFocusStyle)(WebBrowserView *view, const WebBrowserFocusStyle *style, int code);
  /* 13: process-wide: Tab and the arrows reach page scripts. */
  void (*setPassNavigationKeys)(WebBrowserView *view, int flag);
  /* 14: default page background, a colour text such as "#RRGGBB" (at most 11 characters). */
  void (*setDefaultBackground)(WebBrowserView *view, const char *colour);
  /* 15: named option (names compared without regard to case). */
  int (*setOption)(WebBrowserView *view, const char *name, const char *value);
  /* 16: the main frame's document URL; -1 for a null buffer or when size <= length. */
  int (*getUrl)(WebBrowserView *view, char *buffer, int size);
  /* 17: runs the engine's due timers now. */
  void (*fireTimers)(WebBrowserView *view);
  /* 18: reads a named option; buffer holds WEB_BROWSER_OPTION_MAX + 1 bytes. */
  void (*getOption)(WebBrowserView *view, const char *name, char *buffer);
  /* 19, 20, 21: do nothing. */
  void (*setMediaWindow)(WebBrowserView *view, int kind, const char *text, int width, int height);
  void (*reserved20)(WebBrowserView *view, int a, int b, int c);
  void (*reserved21)(WebBrowserView *view, int a);
  /* 22: kind WEB_USER_CONTENT_*; text is a "ui://" or "file://" name (kinds 1, 3) or the
   * content itself (2, 4); name becomes the content's URL. */
  int (*injectUserContent)(WebBrowserView *view, const char *name, const char *text, const char **allowList,
                           int allowCount, const char **denyList, int denyCount, const char *frames,
                           const char *level, const char *time, int flag, int kind);
  /* 23: kind 1 script, 2 style sheet injected under name. */
  int (*removeUserContent)(WebBrowserView *view, const char *name, int kind);
  /* 24: tears the embedding layer down (after the last view). */
  void (*finalize)(void);
  /* 25: URL of the load in progress; -1 for a null buffer or when size <= length. */
  int (*getOpeningUrl)(WebBrowserView *view, char *buffer, int size);
  /* 26: calls the script named by a plug-in element's "onplugindata"/"onstate". */
  void (*processPluginProperty)(int message, const char *text, void *element);
} WebBrowserInterface;

/* Registers the table under "WebBrowser" (once); 1. On the browser thread. */
int WebBrowser_initialize(void);
/* The registered table (also through sdk_getModuleOps("WebBrowser")). */
const WebBrowserInterface *WebBrowser_interface(void);
/* Destroys every view that is still alive, at once (middleware stop). */
void WebBrowser_destroyAllViews(void);
int WebBrowser_clearAllMemoryCache(void);
int WebBrowser_clearSurfaceCache(void);
/* ---- Web processes ----
 * A page blocked in a script dialog keeps every page of its web process from running, so the
 * views are spread over processes: MainFrame and EventFrame share one; the views of the
 * box's script dialogs ("PageWidget::webAlert", "PageWidget::webConfirm",
 * "PageWidget::webPrompt") share one that hosts nothing else; every other view has its own.
 * The dialog views get their engine view and load their page only when
 * WebBrowser_startDialogViews is called (a dialog is asked for), when a page is given to one
 * of them as data, or when one takes the focus: a box that shows only its own dialog pages
 * starts their web process with its first dialog. When config.ini names a dialog page
 * ("webalert", "webconfirm", "webprompt"), which may come from a server, they start after
 * MainFrame's first painted page as well. A page loaded into a waiting dialog view is kept
 * until then. A new WebBrowser_initialize (a new middleware run) makes them wait again. */

/* Makes MainFrame's and EventFrame's engine views before their views exist, which starts
 * their web process: the middleware thread calls it as early as it can (the engine's context
 * exists), and the views named "MainFrame" and "EventFrame" take them when they are made. */
void WebBrowser_prepareFrames(void);
/* 1 when the view name is one of the dialog views' names (exact match). */
int WebBrowser_isDialogViewName(const char *viewName);
/* Starts the waiting dialog views now (nothing when they have started). */
void WebBrowser_startDialogViews(void);
/* The id of the view's web process as that process reported it; 0 while unknown (no engine
 * view or no page yet, or its process did not load the box's extension). */
int WebBrowser_getProcessId(WebBrowserView *view);
/* Rebuilds the default style sheet of every page (the show-scrollbar switch changed). From
 * another thread than the middleware thread it is rebuilt in the engine's next round. */
void WebBrowser_refreshTheme(void);
/* The name of the view whose engine view (a WebKitWebView *) this is, or null. */
const char *WebBrowser_viewNameOf(void *engineView);

/* Resolves the relative URL in buffer against base, in place (buffer holds
 * strlen(base) + strlen(buffer) + 1 bytes). 0, or -1. */
int WebView_resolveUrl(const char *base, char *buffer);

/* Hands (message, p1, p2) to the DVB core's data control (slot 64 of the "dvbcore" table, looked
 * up on every call). 1 when delivered, 0 without the table or its data control. */
int PostMessageToDVB(int message, int p1, int p2);

#ifdef __cplusplus
}
#endif

#endif
