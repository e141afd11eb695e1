// The views' seams to the engine runtime and to the window system.
#include "view_internal.h"

#include "gfx_window.h"
#include "web_engine.h"
#include "window_manager.h"

namespace webview {

// Supplies the engine's web context and carries the views' window operations to the window
// manager. Code that needs a window operation calls windowPort(), which returns the port given to
// setWindowPort or, without one, the built-in port. That one casts the opaque window handle back
// to GfxWindow and forwards to the gfx_window functions. It holds no state of its own, so the
// override pointer is the only state kept here. Painting goes through the window's paint context,
// handed out as raw pixels or as a surface.
WebKitWebContext *engineContext() { return WebEngine_context(); }

namespace {

// The window system: views are windows of the window manager and paint into its stack
// buffer when it sends them the paint message.
class GfxWindowPort final : public WindowPort {
 public:
  void *create(const char *name, uint32_t style, WindowProc proc, void *user, const Rect &rect) override {
    GfxWindowCreate create{};
    create.user = user;
    create.callback = proc;
    create.x = rect.x;
    create.y = rect.y;
    create.width = rect.width;
    create.height = rect.height;
    create.style = style;
    create.name = name;
    return gfx_window_create(&create);
  }
  void destroy(void *window) override { gfx_window_destroy(static_cast<GfxWindow *>(window)); }
  // A null window yields a default-constructed Rect instead of a call into the window manager.
  Rect rect(void *window) override {
    Rect r;
    if (window) gfx_window_get_rect(static_cast<GfxWindow *>(window), &r.x, &r.y, &r.width, &r.height);
    return r;
  }
  void setRect(void *window, const Rect &r) override {
    gfx_window_set_rect(static_cast<GfxWindow *>(window), r.x, r.y, r.width, r.height);
  }
  // The info starts zeroed and the query's result is not checked, so a window whose info is not
  // filled in counts as visible.
  bool visible(void *window) override {
    GfxWindowInfo info{};
    gfx_window_get_info(static_cast<GfxWindow *>(window), &info);
    return !info.hidden;
  }
  bool blends(void *window) override { return gfx_window_get_zorder(static_cast<GfxWindow *>(window)) != 0; }
  void invalidate(void *window, const Rect &r, bool transparent) override {
    auto *w = static_cast<GfxWindow *>(window);
    if (transparent)
      gfx_window_invalidate_rect2(w, r.x, r.y, r.width, r.height);
    else
      gfx_window_invalidate_rect(w, r.x, r.y, r.width, r.height);
  }
  int send(void *window, int message, uintptr_t p1, uintptr_t p2) override {
    return gfx_window_send_message(static_cast<GfxWindow *>(window), message, p1, p2);
  }
  void postManager(int command, uintptr_t argument) override {
    gfx_window_post_message(nullptr, XWND_MSG_MANAGER, static_cast<uintptr_t>(command), argument);
  }
  // Fills out only on success; on false the caller's Pixels keep their old content and must not be
  // painted into.
  bool lockStack(void *window, Pixels *out) override {
    GfxPaintContext context{};
    if (gfx_window_get_paint_context(static_cast<GfxWindow *>(window), &context) != 0 || !context.pixels) return false;
    *out = {context.pixels, context.pitch, context.surfaceWidth, context.surfaceHeight,
            {context.clipX, context.clipY, context.clipWidth, context.clipHeight}};
    return true;
  }
  // Nothing to release: lockStack only copies the paint context's description and takes no lock.
  void unlockStack() override {}
  bool pageViewSize(int *width, int *height) override { return gfx_window_get_page_view_size(0, width, height) == 0; }
  // Without a stack surface the size falls back to 1280x720, so callers get usable dimensions
  // either way.
  void screenSize(int *width, int *height) override {
    McSurface *stack = gfx_window_get_stack_surface();
    *width = stack ? stack->width : 1280;
    *height = stack ? stack->height : 720;
  }
  void show(void *window, int code) override { gfx_window_show(static_cast<GfxWindow *>(window), code); }
  void setZorder(void *window, int level) override { gfx_window_set_zorder(static_cast<GfxWindow *>(window), level); }
  // A null window reads as level 0, the same answer as a window that is really at level 0.
  int zorder(void *window) override { return window ? gfx_window_get_zorder(static_cast<GfxWindow *>(window)) : 0; }
  void post(void *window, int message, uintptr_t p1, uintptr_t p2) override {
    gfx_window_post_message(static_cast<GfxWindow *>(window), message, p1, p2);
  }
  // Like lockStack, but needs the context's surface, not its pixels; both outputs stay untouched
  // on false.
  bool paintSurface(void *window, McSurface **surface, Rect *clip) override {
    GfxPaintContext context{};
    if (gfx_window_get_paint_context(static_cast<GfxWindow *>(window), &context) != 0 || !context.surface)
      return false;
    *surface = context.surface;
    *clip = {context.clipX, context.clipY, context.clipWidth, context.clipHeight};
    return true;
  }
  bool pageViewRect(int *width, int *height) override {
    // The first two values are filled whenever the window manager runs, resized or not.
    int previousW = 0, previousH = 0;
    *width = *height = 0;
    // Success is judged by the sizes, not by a result: they were zeroed above, so values left
    // unfilled give false. The previous size is required by the call and dropped.
    gfx_window_get_page_view_rect(0, width, height, &previousW, &previousH);
    return *width > 0 && *height > 0;
  }
  void setPaintSuspended(bool suspended) override { gfx_window_set_paint_suspended(suspended ? 1 : 0); }
  void setPageViewSize(int width, int height) override { window_manager_set_page_view_size(width, height); }
  int sendManager(int command, uintptr_t argument) override {
    return gfx_window_send_message(nullptr, XWND_MSG_MANAGER, static_cast<uintptr_t>(command), argument);
  }
};

// Null selects the built-in port.
WindowPort *g_port = nullptr;

}  // namespace

WindowPort &windowPort() {
  static GfxWindowPort windows;
  return g_port ? *g_port : windows;
}

// The port is not owned: it must outlive its use here, and null brings the built-in one back.
// References obtained earlier from windowPort() keep pointing at the former port.
void setWindowPort(WindowPort *port) { g_port = port; }

}  // namespace webview
