// The box side of the page's <video> and <audio> elements while the box plays media (a "vod"
// table with its player front end is registered): the view switches the engine's own media
// support off, the page scripts give the elements their media API and ask for what they need
// with the page request "media" {op, id, ...}; here each element id of a frame has one
// backend (WebCore::MediaPlayerPrivate) that the view owns, and what the backend reports goes
// back to the frame as the page notice "media" {id, what, network, ready, paused, duration,
// time, width, height}. The element's video box becomes a transparent hole in the view's
// picture while the backend says so. Everything runs on the middleware thread.
#include "jsbridge.h"
#include "media_player_private.h"
#include "view_internal.h"

#include "sdk_print.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

namespace webview {

namespace {

constexpr size_t kMaxElementId = 64;
// Elements of one view with a backend (a page cannot make the box hold more).
constexpr size_t kMaxElementsPerView = 64;

class MediaElement final : public WebCore::MediaPlayerOwner {
 public:
  MediaElement(WebBrowserView *view, uint64_t page, std::string id)
      : view_(view), page_(page), id_(std::move(id)), backend_(WebCore::MediaPlayerPrivate::create(this)) {}
  ~MediaElement() override {
    backend_.reset();
    setHole({});
  }

  WebCore::MediaPlayerPrivate &backend() { return *backend_; }
  bool isMuted = false, loop = false;
  double level = 1.0;

  void networkStateChanged() override {
    send("state");
    repaint();
  }
  void readyStateChanged() override {
    send("state");
    repaint();
  }
  void timeChanged() override {
    // The programme's end without the loop attribute: the element has ended (its time reads
    // the duration).
    if (!loop && backend_->ended()) return send("ended");
    const float time = backend_->currentTime(), length = backend_->duration();
    send("time");
    // The element's end with its loop attribute: it starts over.
    if (loop && length > 0 && time >= length) backend_->seek(0);
  }
  void loadNextSourceChild() override { send("next"); }
  bool muted() const override { return isMuted; }
  double volume() const override { return level; }
  bool loops() const override { return loop; }

  // The element's video box in the view, or hidden.
  void place(bool visible, const Rect &box) {
    visible_ = visible;
    box_ = box;
    backend_->setVisible(visible);
    if (visible) backend_->setSize({box.width, box.height});
    repaint();
  }
  // Paints the element again: the hole follows what the backend answers.
  void repaint() {
    const bool hole = visible_ && backend_->paint(false, {box_.x, box_.y, box_.width, box_.height});
    setHole(hole ? box_ : Rect{});
  }
  const Rect &hole() const { return hole_; }

  // The page notice with the element's states.
  void send(const char *what) {
    JsBridgeRecord *record = jsbridge_record_new();
    jsbridge_record_set_text(record, "id", id_.c_str());
    jsbridge_record_set_text(record, "what", what);
    jsbridge_record_set_number(record, "network", backend_->networkState());
    jsbridge_record_set_number(record, "ready", backend_->readyState());
    jsbridge_record_set_boolean(record, "paused", backend_->paused());
    jsbridge_record_set_number(record, "duration", backend_->duration());
    jsbridge_record_set_number(record, "time", backend_->currentTime());
    const WebCore::IntSize size = backend_->naturalSize();
    jsbridge_record_set_number(record, "width", size.width);
    jsbridge_record_set_number(record, "height", size.height);
    jsbridge_page_notice(page_, "media", record);
    jsbridge_record_free(record);
  }

 private:
  void setHole(const Rect &hole) {
    if (hole.x == hole_.x && hole.y == hole_.y && hole.width == hole_.width && hole.height == hole_.height) return;
    const Rect old = hole_;
    hole_ = hole;
    // The engine's picture of the old and the new place is copied again, with the holes.
    const Rect changed = old.empty() ? hole : hole.empty() ? old : old.united(hole);
    if (!changed.empty() && view_ && !view_->closing) view_->onDamage(changed);
  }

  WebBrowserView *view_;
  uint64_t page_;
  std::string id_;
  std::unique_ptr<WebCore::MediaPlayerPrivate> backend_;
  bool visible_ = false;
  Rect box_;
  Rect hole_;
};

using ElementKey = std::tuple<WebBrowserView *, uint64_t, std::string>;  // view, frame, element id
std::map<ElementKey, std::unique_ptr<MediaElement>> &elements() {
  static std::map<ElementKey, std::unique_ptr<MediaElement>> all;
  return all;
}

bool finite(double v) { return std::isfinite(v); }

void onMedia(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  WebBrowserView *view = viewOfPage(from->page);
  const char *op = jsbridge_record_text(record, "op");
  const char *id = jsbridge_record_text(record, "id");
  if (!view || !op || !id || !*id || std::strlen(id) > kMaxElementId || !view->mediaThroughBox) return;
  const ElementKey key{view, from->frame, id};
  auto &all = elements();
  auto it = all.find(key);
  if (!std::strcmp(op, "release")) {
    if (it != all.end()) all.erase(it);
    return;
  }
  if (!std::strcmp(op, "load")) {
    const char *url = jsbridge_record_text(record, "url");
    if (!url) return;
    if (it == all.end()) {
      size_t count = 0;
      for (const auto &e : all) count += std::get<0>(e.first) == view;
      if (count >= kMaxElementsPerView) {
        SDK_LOG("debug-webcore-level", 4, "[WEB][Media] %s has %zu media elements: no more\n", view->name.c_str(),
                count);
        return;
      }
      it = all.emplace(key, std::make_unique<MediaElement>(view, from->page, id)).first;
    }
    MediaElement &element = *it->second;
    double number = 0;
    element.isMuted = jsbridge_record_boolean(record, "muted");
    element.loop = jsbridge_record_boolean(record, "loop");
    if (jsbridge_record_number(record, "volume", &number)) element.level = std::fmin(1.0, std::fmax(0.0, number));
    if (jsbridge_record_number(record, "preload", &number) && number >= 0 && number <= 2)
      element.backend().setPreload(static_cast<int>(number));
    element.backend().load(url);
    return;
  }
  if (it == all.end()) return;
  MediaElement &element = *it->second;
  WebCore::MediaPlayerPrivate &backend = element.backend();
  double number = 0;
  const bool hasNumber = jsbridge_record_number(record, op, &number) || jsbridge_record_number(record, "time", &number);
  if (!std::strcmp(op, "play")) {
    backend.play();
  } else if (!std::strcmp(op, "prepare")) {
    backend.prepareToPlay();
  } else if (!std::strcmp(op, "pause")) {
    backend.pause();
  } else if (!std::strcmp(op, "seek")) {
    if (hasNumber) backend.seek(static_cast<float>(number));
  } else if (!std::strcmp(op, "rate")) {
    if (hasNumber) backend.setRate(static_cast<float>(number));
  } else if (!std::strcmp(op, "volume")) {
    if (hasNumber) {
      element.level = std::fmin(1.0, std::fmax(0.0, number));
      backend.setVolume(static_cast<float>(element.level));
    }
  } else if (!std::strcmp(op, "muted")) {
    element.isMuted = jsbridge_record_boolean(record, "muted");
    backend.setMuted(element.isMuted);
  } else if (!std::strcmp(op, "loop")) {
    element.loop = jsbridge_record_boolean(record, "loop");
  } else if (!std::strcmp(op, "poll")) {
    backend.bytesLoaded();  // the element's progress: a playing player has all it needs
    element.send("poll");
  } else if (!std::strcmp(op, "box")) {
    double x = 0, y = 0, w = 0, h = 0;
    const bool visible = jsbridge_record_boolean(record, "visible") && jsbridge_record_number(record, "x", &x) &&
                         jsbridge_record_number(record, "y", &y) && jsbridge_record_number(record, "width", &w) &&
                         jsbridge_record_number(record, "height", &h) && finite(x) && finite(y) && w >= 1 &&
                         h >= 1 && std::fabs(x) <= 1e6 && std::fabs(y) <= 1e6 && w <= 1e6 && h <= 1e6;
    element.place(visible, visible ? Rect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                          static_cast<int>(h)}
                                   : Rect{});
  }
}

}  // namespace

void installMediaRequests() { jsbridge_set_request_handler("media", onMedia, nullptr); }

void dropMediaElements(WebBrowserView *view) {
  auto &all = elements();
  for (auto it = all.begin(); it != all.end();) {
    if (std::get<0>(it->first) == view)
      it = all.erase(it);
    else
      ++it;
  }
}

void dropFrameMediaElements(WebBrowserView *view, uint64_t frame) {
  auto &all = elements();
  for (auto it = all.begin(); it != all.end();) {
    if (std::get<0>(it->first) == view && std::get<1>(it->first) == frame)
      it = all.erase(it);
    else
      ++it;
  }
}

void clearMediaHoles(WebBrowserView *view, const Pixels &target, int dx, int dy, const Rect &area) {
  for (const auto &e : elements()) {
    if (std::get<0>(e.first) != view) continue;
    const Rect hole = e.second->hole().intersected(area);
    if (hole.empty()) continue;
    fillPixels(target, {hole.x + dx, hole.y + dy, hole.width, hole.height}, 0);
  }
}

bool updateMediaSetting(WebBrowserView *view) {
  const bool throughBox = WebCore::MediaPlayerPrivate::frontEndPresent();
  if (view->web) {
    WebKitSettings *settings = webkit_web_view_get_settings(view->web);
    if (settings && webkit_settings_get_enable_media(settings) == throughBox) {
      SDK_LOG("debug-webcore-level", 7, "[WEB] media elements of %s %s\n", view->name.c_str(),
              throughBox ? "play through the box's player" : "play in the engine");
      webkit_settings_set_enable_media(settings, !throughBox);
    }
  }
  view->mediaThroughBox = throughBox;
  return throughBox;
}

std::string mediaTypesText() {
  std::set<std::string> types;
  WebCore::MediaPlayerPrivate::getSupportedTypes(types);
  std::string out;
  for (const std::string &t : types) {
    if (t == "*/*") continue;
    if (!out.empty()) out += ',';
    out += t;
  }
  return out;
}

}  // namespace webview
