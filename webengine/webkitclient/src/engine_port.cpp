// The views' seam to the engine runtime and to the window system.
#include "view_internal.h"

#ifdef BOX_HAVE_WEB_ENGINE
#include "web_engine.h"
#endif

namespace webview {

WebKitWebContext *engineContext() {
#ifdef BOX_HAVE_WEB_ENGINE
  return WebEngine_context();
#else
  // Without the engine runtime (module tests): GTK and one context of our own.
  static WebKitWebContext *context = [] () -> WebKitWebContext * {
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    return webkit_web_context_new();
  }();
  return context;
#endif
}

namespace {

// Windows without a window system: a rectangle and the view's procedure; nothing asks
// them to paint. The stack buffer has the configured screen size.
class PlainWindowPort final : public WindowPort {
 public:
  struct Window {
    Rect rect;
    WindowProc proc;
    void *user;
  };
  void *create(const char *, uint32_t, WindowProc proc, void *user, const Rect &rect) override {
    return new Window{rect, proc, user};
  }
  void destroy(void *window) override { delete static_cast<Window *>(window); }
  Rect rect(void *window) override { return window ? static_cast<Window *>(window)->rect : Rect{}; }
  void setRect(void *window, const Rect &rect) override {
    if (window) static_cast<Window *>(window)->rect = rect;
  }
  bool visible(void *) override { return true; }
  bool blends(void *) override { return false; }
  void invalidate(void *, const Rect &, bool) override {}  // nothing drives paints here
  int send(void *window, int message, uintptr_t p1, uintptr_t p2) override {
    auto *w = static_cast<Window *>(window);
    return w ? w->proc(w->user, message, p1, p2) : 0;
  }
  void postManager(int, uintptr_t) override {}
  bool lockStack(Pixels *out) override {
    if (stack_.empty()) {
      screenSize(&width_, &height_);
      stack_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
    }
    *out = {stack_.data(), width_ * 4, width_, height_};
    return true;
  }
  void unlockStack() override {}
  bool pageViewSize(int *, int *) override { return false; }
  void screenSize(int *width, int *height) override {
    const int w = iniInt("screen-width"), h = iniInt("screen-height");
    *width = w > 0 ? w : 1280;
    *height = h > 0 ? h : 720;
  }
  void setPaintSuspended(bool) override {}

 private:
  std::vector<uint32_t> stack_;
  int width_ = 0, height_ = 0;
};

WindowPort *g_port = nullptr;

}  // namespace

WindowPort &windowPort() {
  static PlainWindowPort plain;
  return g_port ? *g_port : plain;
}

void setWindowPort(WindowPort *port) { g_port = port; }

}  // namespace webview
