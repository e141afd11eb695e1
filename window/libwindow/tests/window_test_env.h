// The window tests' fixture: the graphics layer over the memory-backed display, the event
// manager with loop 1 on the test thread, the shell window on it, and recording windows
// that paint a colour of their own into the stack buffer.
#pragma once

#include "fake_display.h"

#include "gfx_window.h"
#include "gfx_window_manager.h"
#include "mc_event.h"
#include "sdk_module.h"
#include "window_manager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wintest {

struct Call {
  std::string window;
  int message;
  uintptr_t p1, p2;
  bool operator==(const Call &o) const { return window == o.window && message == o.message && p1 == o.p1 && p2 == o.p2; }
};

inline std::vector<Call> *g_calls = nullptr;

// A window that records every call, answers keys with `keyAnswer`, paints `colour` over
// the clip it is given, and runs `hook` (when set) before answering.
struct TestWindow {
  std::string name;
  GfxWindow *window = nullptr;
  int keyAnswer = 1;
  uint32_t colour = 0xFF000000;
  std::function<int(int, uintptr_t, uintptr_t)> hook;

  static int proc(void *user, int message, uintptr_t p1, uintptr_t p2) {
    auto *self = static_cast<TestWindow *>(user);
    if (g_calls) g_calls->push_back(Call{self->name, message, p1, p2});
    if (self->hook) {
      const int r = self->hook(message, p1, p2);
      if (r >= 0) return r;
    }
    if (message == XWND_MSG_PAINT) {
      GfxPaintContext pc{};
      if (gfx_window_get_paint_context(self->window, &pc) == 0 && pc.pixels)
        for (int y = pc.clipY; y < pc.clipY + pc.clipHeight; ++y)
          for (int x = pc.clipX; x < pc.clipX + pc.clipWidth; ++x)
            pc.pixels[static_cast<size_t>(y) * (pc.pitch / 4) + x] = self->colour;
      return 1;
    }
    if (message >= 0x1801 && message <= 0x1803) return self->keyAnswer;
    return 0;
  }
};

class WindowTest : public fake::GraphicsTest {
 protected:
  void SetUp() override {
    fake::GraphicsTest::SetUp();
    g_calls = &calls_;
    sdk_modBridge_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(event_manager_start(), 0);
  }
  void TearDown() override {
    if (WindowManager_get()) window_manager_exit();
    windows_.clear();
    event_manager_stop();
    event_manager_finalize();
    sdk_modBridge_finalize();
    g_calls = nullptr;
    fake::GraphicsTest::TearDown();
  }
  // Starts the graphics layer and the shell window with this configuration.
  void boot(const std::string &config = "") {
    start(config);
    int loop = 0, handler = 0;
    window_manager_init(&loop, &handler, 0);
    loop_ = loop, handler_ = handler;
    ASSERT_GT(handler_, 0);
    ASSERT_NE(WindowManager_get(), nullptr);
  }
  TestWindow *make(const std::string &name, int x, int y, int w, int h, uint32_t style, GfxWindow *parent = nullptr,
                   uint32_t colour = 0xFF000000) {
    auto tw = std::make_unique<TestWindow>();
    tw->name = name;
    tw->colour = colour;
    GfxWindowCreate c{};
    c.parent = parent;
    c.user = tw.get();
    c.callback = TestWindow::proc;
    c.x = x, c.y = y, c.width = w, c.height = h;
    c.style = style;
    c.name = tw->name.c_str();
    tw->window = gfx_window_create(&c);
    EXPECT_NE(tw->window, nullptr);
    windows_.push_back(std::move(tw));
    return windows_.back().get();
  }
  WindowManager *wm() { return WindowManager_get(); }
  WindowRegistry *node(TestWindow *t) { return WindowManager_xwnd_getDrawStatus(wm(), t->window); }
  // Runs the handler as loop 1 would deliver a message.
  int deliver(int message, uintptr_t p1 = 0, uintptr_t p2 = 0) {
    int result = 0;
    EXPECT_NE(McEvent_send(loop_, handler_, message, p1, p2, &result), 0);
    return result;
  }
  // Empties the ring and runs a paint pass now.
  void repaint() { deliver(XWND_MSG_REPAINT); }
  // A first pass over new windows: each paints itself whole once.
  void settle() {
    window_manager_lock();
    WindowManager_setPaintPending(wm(), true);
    window_manager_unlock();
    repaint();
  }
  std::vector<std::string> namesOf(int message) const {
    std::vector<std::string> out;
    for (const Call &c : calls_)
      if (c.message == message) out.push_back(c.window);
    return out;
  }
  void resetDisplayCounts() {
    display_->blits = display_->syncs = 0;
    display_->osdUpdates.clear();
  }
  uint32_t screenAt(int x, int y) { return display_->screen->at(x, y); }

  std::vector<Call> calls_;
  std::vector<std::unique_ptr<TestWindow>> windows_;
  int loop_ = 0, handler_ = 0;
};

inline constexpr uint32_t kViewStyle = 0x1402;   // the browser views
inline constexpr uint32_t kWidgetStyle = 0x1408;  // page widgets
inline uintptr_t pack(int a, int b) { return (static_cast<uint32_t>(a) << 16) | (static_cast<uint32_t>(b) & 0xFFFF); }

}  // namespace wintest
