// Page-enter effects: a page declares a transition with the http-equiv meta "Page-Enter" (its
// page scripts send the content as the page request "page-transition"), and when the view
// first paints that page it composes the new picture over the one the window showed before,
// through the reveal rule's coverage, tick by tick for the declared duration. Everything runs
// on the middleware thread (page requests, paints and the 40 ms ticks from loop 1's GLib).
//
// State per view, for the document being shown: 0 none, 1 declared (the root's filter was
// set), 2 started. A new load resets it and ends an effect that is still running.
#include "jsbridge.h"
#include "view_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace webview {

namespace {

constexpr int kTickMs = 40;
constexpr float kLongestSeconds = 60;

uint32_t clockMs() { return static_cast<uint32_t>(sdk_time_getMs()); }

void stopTicks(WebBrowserView::PageEffect &e) {
  if (e.timer) g_source_remove(e.timer);
  e.timer = 0;
}

// The "page-transition" request {name, content} of any frame of a view's page: a meta in a
// child frame drives the whole page.
void onPageTransition(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  WebBrowserView *view = viewOfPage(from->page);
  const char *name = jsbridge_record_text(record, "name");
  const char *content = jsbridge_record_text(record, "content");
  if (!view || !view->web || !name || !content) return;
  auto &e = view->pageEffect;
  if (!strcasecmp(name, "Page-Exit")) {
    reveal::Declaration exit;
    if (reveal::parseDeclaration(content, exit, clockMs())) e.exit = exit;
    return;
  }
  if (strcasecmp(name, "Page-Enter") != 0) return;
  reveal::Declaration enter;
  if (!reveal::parseDeclaration(content, enter, clockMs())) {
    WEBCLIENT_LOG(7, "[WEB] Page-Enter '%.64s' of %s ignored: no duration\n", content, view->name.c_str());
    return;
  }
  if (e.state > 0 && enter.kind == e.enter.kind) return;  // the same effect again
  enter.duration = std::min(enter.duration, kLongestSeconds);
  e.enter = enter;
  if (!(enter.duration > 0) || enter.kind == reveal::kNone) return;
  WEBCLIENT_LOG(7, "[WEB] pageEnterEffect op=%d\n", enter.kind);
  WEBCLIENT_LOG(7, "[WEB] pageEnterEffect duration=%f\n", static_cast<double>(enter.duration));
  runScript(view->web, "document.documentElement.style.filter = \"" + reveal::declarationFilter(enter, false) + "\";");
  e.state = 1;
}

gboolean tick(gpointer user) {
  auto *view = static_cast<WebBrowserView *>(user);
  auto &e = view->pageEffect;
  const int64_t elapsed = sdk_time_getMs() - e.startMs;
  if (elapsed >= static_cast<int64_t>(e.enter.duration * 1000)) {
    // The last tick: the page as usual from now on.
    e.running = false;
    e.timer = 0;
    e.old = {};
    e.mask = {};
    WEBCLIENT_LOG(7, "[WEB] page-enter effect of %s done after %d frames\n", view->name.c_str(), e.frames);
    view->repaint = view->repaint.united({0, 0, view->width, view->height});
    windowPort().invalidate(view->window, {0, 0, view->width, view->height}, false);
    return G_SOURCE_REMOVE;
  }
  windowPort().invalidate(view->window, {0, 0, view->width, view->height}, false);
  return G_SOURCE_CONTINUE;
}

}  // namespace

float pageEffectProgress(const WebBrowserView *view) {
  const auto &e = view->pageEffect;
  if (!e.running) return 1;
  const double seconds = static_cast<double>(sdk_time_getMs() - e.startMs) / 1000.0;
  return static_cast<float>(reveal::ease(seconds / e.enter.duration));
}

bool pageEffectPaint(WebBrowserView *view, const Pixels &screen, int toX, int toY) {
  auto &e = view->pageEffect;
  if (e.state == 1) {
    WEBCLIENT_LOG(10, "[WEB] PageEffectState=%d\n", e.state);
    e.state = 2;
    runScript(view->web, "document.documentElement.style.webkitTransitionDuration = \"" +
                             [&] {
                               char d[64];
                               std::snprintf(d, sizeof d, "%.6lg", static_cast<double>(e.enter.duration));
                               return std::string(d);
                             }() +
                             "s\";document.documentElement.style.filter = \"" +
                             reveal::declarationFilter(e.enter, true) + "\";");
    // The picture the window shows now is the one the page replaces.
    const int w = view->backWidth, h = view->backHeight;
    if (w <= 0 || h <= 0) return false;
    e.width = w;
    e.height = h;
    e.old.assign(static_cast<size_t>(w) * h, 0);
    const Pixels old{e.old.data(), w * 4, w, h};
    blitPixels(old, 0, 0, screen, {toX, toY, w, h}, false);
    e.running = true;
    e.frames = 0;
    e.maskProgress = -1;
    e.startMs = sdk_time_getMs();
    stopTicks(e);
    e.timer = g_timeout_add(kTickMs, tick, view);
  }
  if (!e.running) return false;
  if (e.width != view->backWidth || e.height != view->backHeight) {
    // The window changed size: the effect ends with the page as it is.
    stopTicks(e);
    e.running = false;
    return false;
  }
  const float p = pageEffectProgress(view);
  if (p != e.maskProgress || e.enter.kind == 12 || e.enter.kind == 21 || e.enter.kind == 22) {
    reveal::coverage(e.enter.kind, e.width, e.height, p, clockMs(), e.mask);
    e.maskProgress = p;
  }
  // New over old into the window's place, clipped to the stack buffer.
  const Rect place = Rect{toX, toY, e.width, e.height}.intersected({0, 0, screen.width, screen.height}).intersected(screen.clip);
  if (place.empty()) return true;
  const int sx = place.x - toX, sy = place.y - toY;
  const reveal::Picture newer{view->backStore.data() + sy * e.width + sx, e.width * 4, place.width, place.height};
  const reveal::Picture older{e.old.data() + sy * e.width + sx, e.width * 4, place.width, place.height};
  const reveal::Picture out{screen.row(place.y) + place.x, screen.pitch, place.width, place.height};
  if (sx == 0 && sy == 0 && place.width == e.width) {
    reveal::compose(newer, older, out, e.mask, place.width, place.height);
  } else {
    std::vector<uint8_t> part(static_cast<size_t>(place.width) * place.height);
    for (int y = 0; y < place.height; ++y)
      std::memcpy(&part[static_cast<size_t>(y) * place.width], &e.mask[static_cast<size_t>(y + sy) * e.width + sx],
                  place.width);
    reveal::compose(newer, older, out, part, place.width, place.height);
  }
  ++e.frames;
  return true;
}

void resetPageEffect(WebBrowserView *view) {
  auto &e = view->pageEffect;
  const bool wasRunning = e.running;
  stopTicks(e);
  e = WebBrowserView::PageEffect{};
  if (wasRunning && view->window) {
    // The page that was coming in shows whole.
    view->repaint = view->repaint.united({0, 0, view->width, view->height});
    windowPort().invalidate(view->window, {0, 0, view->width, view->height}, false);
  }
}

void installTransitionRequests() { jsbridge_set_request_handler("page-transition", onPageTransition, nullptr); }

}  // namespace webview
