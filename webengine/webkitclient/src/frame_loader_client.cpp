// The frame loader client: the engine's load, failure and response signals become the
// view's load-state words, the paint gate and the page events of the middleware.
#include "jsbridge.h"
#include "sound_effects.h"
#include "view_internal.h"
#include "web_network.h"
#include "web_view_input.h"

#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "sdk_text.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <strings.h>

namespace webview {

namespace {

// Slots of the browser application's "browserapp" table used here.
constexpr int kBrowserappGetEventFrame = 3;
// The notify operation of the "dvbcore" table (dvbcore_notify_message).
constexpr int kDvbcoreNotify = 42;
constexpr int kBrowserappGetOption = 13;

void *const *browserappTable() { return static_cast<void *const *>(sdk_getBrowserappOps()); }

bool hasEventFrame() {
  void *const *table = browserappTable();
  if (!table || !table[kBrowserappGetEventFrame]) return false;
  return reinterpret_cast<void *(*)()>(table[kBrowserappGetEventFrame])() != nullptr;
}

void deliverPageOpenEvent(WebBrowserView *view, int code) {
  // The page-open events reach the pages as "systemevent"s: the control module's loop hands
  // the posted event to the window manager, which gives it to the views.
  postPageEvent(static_cast<uintptr_t>(code), static_cast<uintptr_t>(view->frameTypeCode()));
}

// Tells the DVB core what the view loads (the start of a load and the page finished), so that
// its play manager follows the pages. Looked up on every call: the DVB core may register after
// the first pages load, and may come and go with the middleware.
void notifyDvbCore(uintptr_t type, uintptr_t code, uintptr_t parameter) {
  void *table = nullptr;
  if (!sdk_queryModule("dvbcore", &table) || !table) return;
  void *const slot = static_cast<void *const *>(table)[kDvbcoreNotify];
  if (!slot) return;
  reinterpret_cast<int (*)(int, uintptr_t, uintptr_t)>(slot)(static_cast<int>(type), code, parameter);
}

void sendPageFinished(WebBrowserView *view, bool allowed) {
  if (!browserappPresent() || !hasEventFrame() || !allowed) return;
  view->loader.pageFinishedSent = true;
  if (view->isPageWidget && strcasecmp(view->name.c_str() + std::min<size_t>(view->name.size(), 12), "iconloading") == 0)
    return;
  if (view->loader.cancelled) return;
  deliverPageOpenEvent(view, UVO_MISC_HTML_OPEN_FINISHED);
  notifyDvbCore(MC_MISC_UMT_SYSTEM, UVO_MISC_HTML_OPEN_FINISHED, static_cast<uintptr_t>(view->frameTypeCode()));
}

// The network back end's failure, as the error event the middleware knows.
int networkErrorEvent(const GError *error, const std::string &failingUrl) {
  if (error->domain == G_RESOLVER_ERROR) return WEB_EVENT_ERR_HOST;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return WEB_EVENT_ERR_CONNECT;
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
        return WEB_EVENT_ERR_PROXY;
      case G_IO_ERROR_TIMED_OUT:
        return WEB_EVENT_ERR_TIMEOUT;
      case G_IO_ERROR_PARTIAL_INPUT:  // the reply ended early: a read error
        return WEB_EVENT_ERR_NOT_FOUND;
      case G_IO_ERROR_BROKEN_PIPE:  // a send error counts only for carousel pages
        return failingUrl.find("dvb://") != std::string::npos ? WEB_EVENT_ERR_NOT_FOUND : 0;
      default:
        return 0;
    }
  }
  if (error->domain == G_TLS_ERROR) return WEB_EVENT_ERR_TIMEOUT;
  // The engine's own transport errors carry the cause only in their text.
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_TRANSPORT && error->message) {
    const char *m = error->message;
    if (strcasestr(m, "refused") || strcasestr(m, "unreachable")) return WEB_EVENT_ERR_CONNECT;
    if (strcasestr(m, "resolve") || strcasestr(m, "not known")) return WEB_EVENT_ERR_HOST;
    if (strcasestr(m, "proxy")) return WEB_EVENT_ERR_PROXY;
    if (strcasestr(m, "timed out") || strcasestr(m, "tls")) return WEB_EVENT_ERR_TIMEOUT;
  }
  return 0;
}

int errorEventFor(const GError *error, const std::string &failingUrl) {
  if (!error) return 0;
  const int event = networkErrorEvent(error, failingUrl);
  // Through a proxy, a host or connection that cannot be reached is the proxy's.
  if ((event == WEB_EVENT_ERR_HOST || event == WEB_EVENT_ERR_CONNECT) && webnet::proxyUsedFor(failingUrl.c_str()))
    return WEB_EVENT_ERR_PROXY;
  return event;
}

gboolean onLoadFailed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *error, gpointer user) {
  auto *view = static_cast<WebBrowserView *>(user);
  auto &loader = view->loader;
  if (error && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
    loader.cancelled = true;
    return TRUE;
  }
  if (error && error->domain == WEBKIT_POLICY_ERROR) return TRUE;  // ignored responses (204, 205, 404)
  loader.failingUrl = uri ? uri : "";
  const int event = errorEventFor(error, loader.failingUrl);
  if (event) postPageEvent(static_cast<uintptr_t>(event), 0);
  WEBCLIENT_LOG(7, "[WebClient] dispatchDidFailLoading %d,%s.\n", error ? error->code : 0, loader.failingUrl.c_str());
  loader.failed = true;
  view->setLoadStatus(WEB_LOAD_STATUS_FAILED);
  view->loadFinished = WEB_LOAD_FINISHED_FAILED;
  if (view->isDialogView && view->web) {
    // A script dialog's page that cannot load would never answer: it closes itself, as a
    // dialog page does, which ends a dialog that runs as cancelled.
    WEBCLIENT_LOG(3, "[WebClient] the dialog page %s did not load (%s): it closes\n", view->name.c_str(),
                  loader.failingUrl.c_str());
    webkit_web_view_try_close(view->web);
  }
  if (!view->canPaint) {
    WEBCLIENT_LOG(7, "[WebClient] set can paint now by %s\n", "WebKit::WebFrameLoaderClient::setMainDocumentError");
    view->setCanPaintNow(true, false);
  }
  return TRUE;  // no engine error page: the middleware shows its own
}

void onLoadChanged(WebKitWebView *web, WebKitLoadEvent event, gpointer user) {
  auto *view = static_cast<WebBrowserView *>(user);
  auto &loader = view->loader;
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      ++loader.loadsStarted;
      view->setLoadStatus(WEB_LOAD_STATUS_STARTED);
      view->loadFinished = WEB_LOAD_FINISHED_NO;
      view->onloadDone = false;
      loader.failed = loader.cancelled = loader.receivedData = false;
      loader.loading = true;
      resetPageEffect(view);  // the effect belongs to the page that was shown
      const char *uri = webkit_web_view_get_uri(web);
      loader.loadUrl = uri ? uri : "";
      notifyDvbCore(MC_MISC_UMT_SYSTEM, UVO_MISC_HTML_OPEN_START, static_cast<uintptr_t>(view->frameTypeCode()));
      ensureScreenSize(view);
      updateMediaSetting(view);  // for loads the view did not start itself (links, history)
      loaderProgressStarted(view);
      break;
    }
    case WEBKIT_LOAD_REDIRECTED: {
      const char *uri = webkit_web_view_get_uri(web);
      loader.loadUrl = uri ? uri : "";
      break;
    }
    case WEBKIT_LOAD_COMMITTED: {
      if (view->isMainFrame && !view->firstPaintLogged) sdk_logBootStage("MainFrame's page committed");
      view->setLoadStatus(WEB_LOAD_STATUS_COMMITTED);
      loader.receivedData = true;
      const char *uri = webkit_web_view_get_uri(web);
      loader.committedUrl = uri ? uri : "";
      // The bridge trusts the page's frames from this, never from what the web process says.
      jsbridge_set_page_url(webkit_web_view_get_page_id(web), loader.committedUrl.c_str());
      noteEngineViewCommitted(web, loader.committedUrl.c_str());
      noteBlankPage(view, loader.committedUrl == "about:blank");
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      if (view->isMainFrame && !view->firstPaintLogged) sdk_logBootStage("MainFrame's page loaded");
      loader.loading = false;
      if (!loader.failed && !loader.cancelled) {
        view->setLoadStatus(WEB_LOAD_STATUS_FINISHED);
        view->onloadDone = true;
        view->loadFinished = WEB_LOAD_FINISHED_DONE;
      }
      if (view->isEventFrame && !std::exchange(view->bootStageLogged, true)) sdk_logBootStage("EventFrame's page loaded");
      if (view->isDialogView) noteDialogPageLoaded();
      webnet::saveCookies(false);  // the jar after every main-resource load
      loaderProgressFinished(view);
      // The first focus of the loaded page, only while its window is shown.
      if (!loader.failed && !loader.cancelled && view->input && !view->closing) {
        const bool visible = view->window && windowPort().visible(view->window);
        WebKeyView_firstFocus(WebViewInput_keys(view->input), visible ? 1 : 0, view->useFirstFocus ? 1 : 0);
      }
      break;
  }
}

void onMainResponse(WebBrowserView *view, WebKitURIResponse *response) {
  const unsigned status = webkit_uri_response_get_status_code(response);
  const char *uri = webkit_uri_response_get_uri(response);
  WEBCLIENT_LOG(10, "[WEB] dispatchDidLoadMainResource url:%s,httpStatusCode=%d\n", uri ? uri : "",
                static_cast<int>(status));
  if (status != 0 && (status < 200 || status > 399)) {
    int kind = WEB_HTTP_STATUS_KIND_OTHER;
    if (view->isEventFrame)
      kind = WEB_HTTP_STATUS_KIND_EVENT_FRAME;
    else if (view->isMainFrame)
      kind = WEB_HTTP_STATUS_KIND_MAIN_FRAME;
    else if (view->isPageWidget)
      kind = WEB_HTTP_STATUS_KIND_PAGE_WIDGET;
    sdk_control_post_event(0, WEB_EVENT_HTTP_STATUS_BASE + status, static_cast<uintptr_t>(kind));
    WEBCLIENT_LOG(7, "[WebClient] dispatchDidLoadMainResource error %d,%s.\n", static_cast<int>(status),
                  uri ? uri : "");
  }
}

// The move runs from the loop, outside the engine view's own signal; a load that starts in the
// view before then (the page went on elsewhere at once) cancels it.
void moveToProcessSoon(WebBrowserView *view, const char *url, int processClass) {
  struct Move {
    WebBrowserView *view;
    std::string url;
    int processClass;
    unsigned loads;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Move> move(static_cast<Move *>(data));
        for (WebBrowserView *v : allViews()) {
          if (v != move->view || v->closing) continue;
          if (v->loader.loadsStarted == move->loads)
            v->moveToProcess(move->url.c_str(), move->processClass, true);
          else
            WEBCLIENT_LOG(7, "[WebClient] %s went on to another page before its move to %s\n", v->name.c_str(),
                          redactedUrl(move->url).c_str());
        }
        return G_SOURCE_REMOVE;
      },
      new Move{view, url ? url : "", processClass, view->loader.loadsStarted});
}

gboolean onDecidePolicy(WebKitWebView *web, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                        gpointer user) {
  auto *view = static_cast<WebBrowserView *>(user);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto *navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      WebKitURIRequest *request = webkit_navigation_action_get_request(action);
      // The user agent can depend on the address asked for.
      const char *uri = webkit_uri_request_get_uri(request);
      applyUserAgent(web, view->userAgentFor(uri));
      // A TV page has no click to start its sound with: pages of a trusted origin may play media
      // with sound without a user gesture.
      if (uri && jsbridge_origin_is_trusted(uri)) {
        WebKitWebsitePolicies *policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        webkit_policy_decision_use_with_policies(decision, policies);
        g_object_unref(policies);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // A page asking for a new window loads into its own view.
      auto *navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      WebKitURIRequest *request = webkit_navigation_action_get_request(action);
      webkit_web_view_load_request(web, request);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto *responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse *response = webkit_response_policy_decision_get_response(responseDecision);
      const bool main = webkit_response_policy_decision_is_main_frame_main_resource(responseDecision);
      // A page of the other trust class (also at the end of a redirect) never reaches this
      // process: the view loads it again in a new engine view of its class.
      if (main && !view->closing) {
        const char *uri = webkit_uri_response_get_uri(response);
        if (const int processClass = processClassFor(view, uri); processClass != kSameProcess) {
          webkit_policy_decision_ignore(decision);
          moveToProcessSoon(view, uri, processClass);
          return TRUE;
        }
      }
      if (main) onMainResponse(view, response);
      const unsigned status = webkit_uri_response_get_status_code(response);
      int policy = 0;  // use
      const char *mime = webkit_uri_response_get_mime_type(response);
      const bool showable = !mime || !*mime || webkit_response_policy_decision_is_mime_type_supported(responseDecision);
      bool attachment = false;
      if (SoupMessageHeaders *headers = webkit_uri_response_get_http_headers(response)) {
        const char *disposition = soup_message_headers_get_one(headers, "Content-Disposition");
        attachment = disposition && strncasecmp(disposition, "attachment", 10) == 0;
      }
      if (status == 204 || status == 205)
        policy = 2;
      else if (attachment || !showable)
        policy = 1;
      WEBCLIENT_LOG(10, "dispatchDecidePolicyForResponse policy = %d,url = %s,mimetype = %s\n", policy,
                    webkit_uri_response_get_uri(response), mime ? mime : "");
      if (status == 404) policy = 2;  // a not-found page is not shown; the middleware hears the status
      if (policy == 2)
        webkit_policy_decision_ignore(decision);
      else if (policy == 1)
        webkit_policy_decision_download(decision);
      else
        webkit_policy_decision_use(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// No pop-up windows: a link to a new window opens in the requesting view.
GtkWidget *onCreate(WebKitWebView *, WebKitNavigationAction *, gpointer) { return nullptr; }

}  // namespace

bool browserappPresent() { return browserappTable() != nullptr; }

int browserappOption(int kind) {
  void *const *table = browserappTable();
  if (!table || !table[kBrowserappGetOption]) return 0;
  int value = 0;
  reinterpret_cast<void (*)(int, int *)>(table[kBrowserappGetOption])(kind, &value);
  return value;
}

bool isLocalScheme(const std::string &url, bool dvbIsLocal) {
  auto starts = [&](const char *scheme) { return strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0; };
  return starts("file:") || starts("ui:") || starts("main:") || (dvbIsLocal && starts("dvb:"));
}

void postPageEvent(uintptr_t code, uintptr_t parameter) { sdk_control_post_event(0, code, parameter); }

void loaderProgressStarted(WebBrowserView *view) {
  static const int dvbUnquickShow = iniInt("dvb-unquick-show");
  if (!browserappPresent()) return;
  auto &loader = view->loader;
  loader.loadStartMs = sdk_time_getMs();
  WEBCLIENT_LOG(7, "[WebClient] start load url '%s' (time=%u)\n", loader.loadUrl.c_str(),
                static_cast<unsigned>(loader.loadStartMs));
  bool quickShow = browserappOption(2) != 0;
  const bool dvb = strncasecmp(loader.loadUrl.c_str(), "dvb:", 4) == 0;
  if (!view->progressiveDisplay) {
    if (dvb && dvbUnquickShow == 0) quickShow = true;
  } else if (!isLocalScheme(loader.loadUrl, false)) {
    quickShow = true;
  }
  if (!quickShow) view->setCanPaintNow(false, false);
  if (!view->progressiveDisplay) view->useFirstFocus = browserappOption(2) == 0 || dvb;
  if (view->focusStyle.border == 0) view->focusStyle.border = 1;
  if (view->focusStyle.display == 0) view->focusStyle.display = 1;
  if (hasEventFrame()) {
    bool sendStart = true;
    if (view->isEventFrame)
      sendStart = false;
    else if (view->isPageWidget)
      sendStart = strcasecmp(view->name.c_str() + std::min<size_t>(view->name.size(), 12), "iconloading") != 0;
    if (sendStart) {
      static int count = 0;
      WEBCLIENT_LOG(60, "[WebClient] progressStarted, url = %s, %s, time=%u (ms)\n", loader.loadUrl.c_str(),
                    loader.loadUrl.empty() ? "no loading" : "show loading", static_cast<unsigned>(sdk_time_getMs()));
      WEBCLIENT_LOG(60, "[WebClient] start of loading, count=%d\n", count++);
      loader.pageFinishedSent = false;
      deliverPageOpenEvent(view, UVO_MISC_HTML_OPEN_START);
    }
  }
}

void loaderProgressFinished(WebBrowserView *view) {
  if (!browserappPresent()) return;
  auto &loader = view->loader;
  const uint64_t now = sdk_time_getMs();
  WEBCLIENT_LOG(7, "[WebClient] finished url '%s', total=%d (time=%u)\n", loader.loadUrl.c_str(),
                static_cast<int>(now - loader.loadStartMs), static_cast<unsigned>(now));
  soundPageLoaded(view);  // the "onload" notification of the sound-effect module
  bool allowed = true;
  const bool quickShow = browserappOption(2) != 0;
  WEBCLIENT_LOG(7, "[WebClient] enableQuickShow=%d\n", quickShow);
  if (view->isMainFrame && view->resized) windowPort().setPaintSuspended(false);
  if (!(quickShow && view->canPaint)) {
    if (view->isSoftKeyboard) {
      int w = 0, h = 0;
      if (windowPort().pageViewSize(&w, &h)) {
        WEBCLIENT_LOG(7, "[WebClient] postProgressFinishedNotification setSize w=%d,h=%d\n", w, h);
        view->resizeEngine(w, h);
      }
      view->resized = false;
    }
    if (view->isEventFrame) allowed = false;
    WEBCLIENT_LOG(7, "[WebClient] view->canPaintNow()=%d, locationChangePainting=%d\n", view->canPaint, allowed);
    if (!view->canPaint && allowed) {
      view->setCanPaintNow(true, false);
      WEBCLIENT_LOG(7, "[WebClient] set can paint now by %s, time=%u (ms)\n",
                    "WebKit::WebFrameLoaderClient::postProgressFinishedNotification",
                    static_cast<unsigned>(sdk_time_getMs()));
    }
    if (allowed) view->invalidate({0, 0, view->width, view->height});
  }
  sendPageFinished(view, allowed);
}

namespace {

// A web process that ends under its pages (it crashed, passed its memory limit, or the box cut
// it off for not reading its bridge connection) leaves their views blank: each page is loaded
// again, which starts a new process. At most kCrashReloadsPerMinute times a minute per view, so
// that a page that brings its process down each time does not start one after another.
constexpr size_t kCrashReloadsPerMinute = 3;
constexpr uint64_t kCrashReloadWindowMs = 60000;

void onWebProcessTerminated(WebKitWebView *web, WebKitWebProcessTerminationReason reason, gpointer user) {
  auto *view = static_cast<WebBrowserView *>(user);
  const char *why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "passed its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was ended by the box"
                                                                     : "crashed or was killed";
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || view->closing) {
    WEBCLIENT_LOG(7, "[WebClient] the web process of %s %s\n", view->name.c_str(), why);
    return;
  }
  auto &reloads = view->loader.crashReloadsMs;
  const uint64_t now = sdk_time_getMs();
  std::erase_if(reloads, [now](uint64_t at) { return now - at >= kCrashReloadWindowMs; });
  if (reloads.size() >= kCrashReloadsPerMinute) {
    WEBCLIENT_LOG(1, "[WebClient] the web process of %s %s: its page is not loaded again (loaded again %zu times within a minute)\n",
                  view->name.c_str(), why, reloads.size());
    return;
  }
  reloads.push_back(now);
  WEBCLIENT_LOG(1, "[WebClient] the web process of %s %s: its page is loaded again\n", view->name.c_str(), why);
  webkit_web_view_reload(web);
}

}  // namespace

void WebBrowserView_connectLoader(WebBrowserView *view) {
  g_signal_connect(view->web, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), view);
  g_signal_connect(view->web, "load-changed", G_CALLBACK(onLoadChanged), view);
  g_signal_connect(view->web, "load-failed", G_CALLBACK(onLoadFailed), view);
  g_signal_connect(view->web, "decide-policy", G_CALLBACK(onDecidePolicy), view);
  g_signal_connect(view->web, "create", G_CALLBACK(onCreate), view);
}

}  // namespace webview

void WebBrowserView::connectLoaderSignals() { webview::WebBrowserView_connectLoader(this); }

void WebBrowserView::applyViewSettings() {
  using namespace webview;
  loader.paintFirstLayout = iniYes("paint-first-layout");
  const char *afterLoaded = sdk_ini_getString("paint-after-loaded");
  loader.paintAfterLoaded = afterLoaded && afterLoaded[0] == 'y';
  loader.paintAfterDocumentLoaded = iniText("paint-after-document-loaded") == "yes";
  loader.loadStartMs = 0;
  loader.transparent = iniInt("transparent-background-color") != 0;
  if (loader.transparent && web) setViewBackground(this, GdkRGBA{0, 0, 0, 0});
}
