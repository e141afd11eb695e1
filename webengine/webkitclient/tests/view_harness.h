// What the view tests share: a private Xvfb, a configuration file, the control and
// browser-application tables that catch page events, a window port that delivers paint
// messages like the window system does, and a loopback HTTP server.
#pragma once

#include "engine_test_loop.h"
#include "loopback_listener.h"
#include "view_internal.h"
#include "web_browser.h"

#include "mc_event.h"
#include "mc_graphics.h"
#include "sdk_ini.h"
#include "sdk_module.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace viewtest {

// ---- Page events caught from the "control" table -----------------------------------------
struct PageEvent {
  uintptr_t type, code, parameter;
};

inline std::vector<PageEvent> &events() {
  static std::vector<PageEvent> list;
  return list;
}

inline int controlSend(uintptr_t, uintptr_t, uintptr_t) { return 0; }
inline int controlPost(uintptr_t type, uintptr_t code, uintptr_t parameter) {
  events().push_back({type, code, parameter});
  return 0;
}

inline int g_quickShow = 0;
inline int g_showScrollbars = 0;  // the browser application's option 3
inline int g_eventFrameMarker = 0;
inline void *browserappEventFrame() { return &g_eventFrameMarker; }
inline void browserappGetOption(int kind, int *value) {
  if (value) *value = (kind == 2) ? g_quickShow : (kind == 3) ? g_showScrollbars : 0;
}

inline void registerFakeModules() {
  static void *control[21] = {reinterpret_cast<void *>(controlSend), reinterpret_cast<void *>(controlPost)};
  static void *browserapp[54] = {};
  browserapp[3] = reinterpret_cast<void *>(browserappEventFrame);
  browserapp[13] = reinterpret_cast<void *>(browserappGetOption);
  SdkModule record{};
  record.table = control;
  sdk_registerModule("control", &record);
  record.table = browserapp;
  sdk_registerModule("browserapp", &record);
}

// ---- Windows: paint messages for what was invalidated, a 1280x720 stack buffer ---------------
class TestWindowPort final : public webview::WindowPort {
 public:
  struct Window {
    webview::Rect rect;
    webview::WindowProc proc;
    void *user;
    webview::Rect dirty;
    std::string name;
    uint32_t style = 0;
    int showCode = 0, zorder = 0;  // the last show code and z-order the window was given
    bool iconized = false;
    // As the window system stacks: by the class of the style (normal, topmost, overlay), then
    // by level within a class.
    std::pair<int, int> stacking() const {
      const int kind = (style & 0x2) ? 2 : (style & 0x8) ? 3 : (style & 0x10) ? 0 : 1;
      return {kind, zorder};
    }
  };

  void *create(const char *name, uint32_t style, webview::WindowProc proc, void *user,
               const webview::Rect &rect) override {
    auto *w = new Window{rect, proc, user, {}, name ? name : "", style};
    windows_.push_back(w);
    return w;
  }
  void destroy(void *window) override {
    auto *w = static_cast<Window *>(window);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
    delete w;
  }
  webview::Rect rect(void *window) override { return window ? static_cast<Window *>(window)->rect : webview::Rect{}; }
  void setRect(void *window, const webview::Rect &rect) override { static_cast<Window *>(window)->rect = rect; }
  bool visible(void *) override { return true; }
  bool blends(void *) override { return false; }
  void invalidate(void *window, const webview::Rect &rect, bool) override {
    auto *w = static_cast<Window *>(window);
    if (w) w->dirty = w->dirty.united(rect);
  }
  int send(void *window, int message, uintptr_t p1, uintptr_t p2) override {
    auto *w = static_cast<Window *>(window);
    return w ? w->proc(w->user, message, p1, p2) : 0;
  }
  void postManager(int command, uintptr_t argument) override {
    if (command == webview::kManagerScreenSize && argument) {
      const auto *size = reinterpret_cast<const int32_t *>(argument);
      pageW_ = size[0];
      pageH_ = size[1];
    }
  }
  bool lockStack(void *, webview::Pixels *out) override {
    *out = {stack_.data(), 1280 * 4, 1280, 720, {0, 0, 1280, 720}};
    return true;
  }
  void unlockStack() override {}
  bool pageViewSize(int *w, int *h) override {
    if (pageW_ <= 0) return false;
    *w = pageW_;
    *h = pageH_;
    return true;
  }
  void screenSize(int *w, int *h) override {
    *w = 1280;
    *h = 720;
  }
  void setPaintSuspended(bool) override {}
  void show(void *window, int code) override {
    auto *w = static_cast<Window *>(window);
    w->showCode = code;
    if (code == 8194) w->iconized = true;                                        // minimise
    if (code == 8195 || code == 8196 || code == 8201) w->iconized = false;  // restore, show, uniconize
  }
  // As the window system does: a level is taken only from an iconized window.
  void setZorder(void *window, int level) override {
    auto *w = static_cast<Window *>(window);
    if (w->iconized) w->zorder = level;
  }
  int zorder(void *window) override { return window ? static_cast<Window *>(window)->zorder : 0; }
  // Posted messages are recorded (not delivered).
  struct Posted {
    void *window;
    int message;
    uintptr_t p1, p2;
  };
  void post(void *window, int message, uintptr_t p1, uintptr_t p2) override {
    posted_.push_back({window, message, p1, p2});
  }
  const std::vector<Posted> &posted() const { return posted_; }
  // The stack buffer as a surface of the graphics layer (pixels only).
  bool paintSurface(void *, McSurface **surface, webview::Rect *clip) override {
    surface_.width = 1280;
    surface_.height = 720;
    surface_.pitch = 1280 * 4;
    surface_.pixels = stack_.data();
    *surface = &surface_;
    *clip = {0, 0, 1280, 720};
    return true;
  }
  bool pageViewRect(int *w, int *h) override {
    *w = 1280;
    *h = 720;
    return true;
  }
  // Windows are painted in z-order (lowest first), then in the order they were made.
  bool hidden(const Window *w) const { return w->showCode == 8193 || w->iconized; }
  // The live window of that name, or null.
  Window *find(const std::string &name) const {
    for (Window *w : windows_)
      if (w->name == name) return w;
    return nullptr;
  }
  // The window-manager handler of the tests: records what the views send it.
  struct ManagerSend {
    int command;
    uintptr_t argument;
    int width, height;  // the pair of a screen-size change
  };
  void setPageViewSize(int w, int h) override { pageViewSets_.push_back({w, h}); }
  int sendManager(int command, uintptr_t argument) override {
    ManagerSend s{command, argument, 0, 0};
    if (command == webview::kManagerScreenSize && argument) {
      const auto *size = reinterpret_cast<const int32_t *>(argument);
      s.width = pageW_ = size[0];
      s.height = pageH_ = size[1];
    }
    sends_.push_back(s);
    return 1;
  }
  const std::vector<ManagerSend> &managerSends() const { return sends_; }
  const std::vector<std::pair<int, int>> &pageViewSets() const { return pageViewSets_; }
  void clearManagerRecord() {
    sends_.clear();
    pageViewSets_.clear();
  }

  // Sends the paint message for what each window collected, as the window manager does: lowest
  // z-order first, and what a window painted is painted again by the windows above it.
  void paintPass() {
    std::vector<Window *> order(windows_);
    std::stable_sort(order.begin(), order.end(),
                     [](const Window *a, const Window *b) { return a->stacking() < b->stacking(); });
    for (size_t i = 0; i < order.size(); ++i) {
      Window *w = order[i];
      if (std::find(windows_.begin(), windows_.end(), w) == windows_.end()) continue;
      const webview::Rect d = w->dirty;
      if (d.empty() || hidden(w)) continue;
      w->dirty = {};
      const webview::Rect painted{w->rect.x + d.x, w->rect.y + d.y, d.width, d.height};
      for (size_t j = i + 1; j < order.size(); ++j) {
        Window *above = order[j];
        if (above->stacking() <= w->stacking() || hidden(above)) continue;
        const webview::Rect over = painted.intersected(above->rect);
        if (!over.empty())
          above->dirty = above->dirty.united({over.x - above->rect.x, over.y - above->rect.y, over.width, over.height});
      }
      w->proc(w->user, webview::kMsgPaint, static_cast<uintptr_t>(d.x) << 16 | static_cast<uintptr_t>(d.y),
              static_cast<uintptr_t>(d.width) << 16 | static_cast<uintptr_t>(d.height));
    }
  }
  uint32_t pixel(int x, int y) const { return stack_[static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)]; }
  void clearStack(uint32_t colour = 0) { std::fill(stack_.begin(), stack_.end(), colour); }
  void resetPageViewSize() { pageW_ = pageH_ = 0; }

 private:
  std::vector<Window *> windows_;
  std::vector<ManagerSend> sends_;
  std::vector<std::pair<int, int>> pageViewSets_;
  std::vector<uint32_t> stack_ = std::vector<uint32_t>(1280 * 720, 0);
  std::vector<Posted> posted_;
  McSurface surface_{};
  int pageW_ = 0, pageH_ = 0;
};

inline TestWindowPort &port() {
  static TestWindowPort p;
  return p;
}

// Runs loop 1 as a nested loop (engine work, bridge requests) with a paint pass after each
// round, until the condition holds or the time is up.
inline bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 30000) {
  return runLoopUntil(done, timeoutMs, [] { port().paintPass(); });
}

inline void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

inline bool sawEvent(uintptr_t code) {
  for (const PageEvent &e : events())
    if (e.code == code) return true;
  return false;
}

// ---- config.ini lines for one test -----------------------------------------------------------
// add() appends lines to config.ini (to what it holds now) and reads it again; restore() puts
// back the file as it was before the first add.
class TestConfig {
 public:
  static std::filesystem::path path() { return std::filesystem::path(sdk_ini_getPath()); }
  bool add(const std::string &lines) {
    std::ifstream in(path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!changed_) saved_ = text;
    changed_ = true;
    std::ofstream(path()) << text << lines;
    sdk_ini_exit();
    return sdk_ini_initialize() == 1;
  }
  void restore() {
    if (!changed_) return;
    std::ofstream(path()) << saved_;
    changed_ = false;
    sdk_ini_exit();
    sdk_ini_initialize();
  }

 private:
  std::string saved_;
  bool changed_ = false;
};

// ---- A loopback HTTP server ----------------------------------------------------------------
class HttpServer {
 public:
  struct Response {
    int status = 200;
    std::string contentType = "text/html";
    std::string body;
    bool holdBody = false;  // send the headers and half the body, then wait for release()
  };

  HttpServer() : listener_([this](int client) { serve(client); }) {}
  ~HttpServer() {
    release();
    listener_.stop();
  }
  std::string url(const std::string &path) const { return listener_.url(path); }
  void set(const std::string &path, Response response) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = std::move(response);
  }
  // Requests of `path` without the cookie ("name=value") get a 403.
  void requireCookie(const std::string &path, const std::string &cookie) {
    std::lock_guard<std::mutex> lock(mutex_);
    cookies_[path] = cookie;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  std::string lastUserAgent(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return agents_[path];
  }

 private:
  void serve(int client) {
    const std::string request = loopbacktest::LoopbackListener::readHead(client);
    const std::string path = loopbacktest::LoopbackListener::pathOf(request);
    Response response;
    bool known = false;
    std::string needed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const size_t ua = request.find("User-Agent: ");
      if (ua != std::string::npos) agents_[path] = request.substr(ua + 12, request.find("\r\n", ua) - ua - 12);
      if (auto it = pages_.find(path); it != pages_.end()) {
        response = it->second;
        known = true;
      }
      if (auto it = cookies_.find(path); it != cookies_.end()) needed = it->second;
    }
    if (!known) response = {404, "text/html", "<html><body>missing</body></html>", false};
    if (!needed.empty()) {
      const size_t at = request.find("\r\nCookie: ");
      const std::string cookies =
          at == std::string::npos ? "" : request.substr(at + 10, request.find("\r\n", at + 2) - at - 10);
      if (("; " + cookies + ";").find("; " + needed + ";") == std::string::npos)
        response = {403, "text/html", "<html><body>no cookie</body></html>", false};
    }
    const char *reason = response.status == 200 ? "OK" : response.status == 403 ? "Forbidden" : "Not Found";
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason +
                       "\r\nContent-Type: " + response.contentType +
                       "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    sendAll(client, head);
    if (response.holdBody) {
      sendAll(client, response.body.substr(0, response.body.size() / 2));
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return released_; });
      lock.unlock();
      sendAll(client, response.body.substr(response.body.size() / 2));
    } else {
      sendAll(client, response.body);
    }
    loopbacktest::LoopbackListener::finish(client);
  }
  static void sendAll(int fd, const std::string &data) { loopbacktest::LoopbackListener::sendAll(fd, data); }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, Response> pages_;
  std::map<std::string, std::string> agents_;
  std::map<std::string, std::string> cookies_;
  loopbacktest::LoopbackListener listener_;  // last: its workers end before the pages go
};

// Bytes of a fixed pattern that repeats no short run, for files whose order must be checked.
inline std::string patternBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + i / 251 + i / 65536) & 0xFF);
  return out;
}
// The UI image's file of that pattern (ui://plugin/pattern.bin).
inline constexpr size_t kUiPatternBytes = 300000;

// A page that fills the view with one colour.
inline std::string colourPage(const char *colour) {
  return std::string("<html><body style='margin:0;background:") + colour +
         "'><div style='width:100%;height:100%'></div></body></html>";
}

// ARGB comparison with a tolerance per channel.
inline bool colourNear(uint32_t a, uint32_t b, int tolerance = 12) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

}  // namespace viewtest
