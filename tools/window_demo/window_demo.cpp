// Overlapping windows of the box's window system on the simulator's display, driven through
// the real key road: keys enter at the porting input and pass the input server, the key
// filters, loop 1 and the shell window's handler to the focused window.
//
//   window_demo <folder>        (under an X server, for example xvfb-run -a)
//
// The folder becomes the box's file-system root; "frame-to-bmp" is on, so every screen update
// leaves a screen_NNNNN.bmp of the composited picture there. The script: Tab brings the next
// window forward (minimize + show: it takes the focus), arrows move the focused window by
// 20 pixels, Esc ends. The focused window has a white border. Exit code 0 on success.
#include "window_stage.h"

#include "control_main.h"
#include "dtx_device.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kFocusable = XWND_STYLE_FOCUS | XWND_STYLE_KEYEVENT | XWND_STYLE_SYSEVENT;
constexpr int kBorder = 6;

struct DemoWindow {
  const char *name;
  uint32_t colour;
  GfxWindow *window;
  DemoWindow *next;  // brought forward by Tab
};

int g_loop = 0;

void fill(const GfxPaintContext &pc, int x1, int y1, int x2, int y2, uint32_t colour) {
  x1 = std::max(x1, pc.clipX), y1 = std::max(y1, pc.clipY);
  x2 = std::min(x2, pc.clipX + pc.clipWidth), y2 = std::min(y2, pc.clipY + pc.clipHeight);
  for (int y = y1; y < y2; ++y) {
    uint32_t *row = pc.pixels + static_cast<size_t>(y) * (pc.pitch / 4);
    for (int x = x1; x < x2; ++x) row[x] = colour;
  }
}

int demoProc(void *user, int message, uintptr_t p1, uintptr_t p2) {
  auto *d = static_cast<DemoWindow *>(user);
  GfxWindow *w = d->window;
  switch (message) {
    case XWND_MSG_PAINT: {
      GfxPaintContext pc{};
      if (gfx_window_get_paint_context(w, &pc) != 0 || !pc.pixels) return 1;
      fill(pc, w->x, w->y, w->x + w->width, w->y + w->height, d->colour);
      if (gfx_window_get_focus() == w) {
        const uint32_t white = 0xFFFFFFFF;
        fill(pc, w->x, w->y, w->x + w->width, w->y + kBorder, white);
        fill(pc, w->x, w->y + w->height - kBorder, w->x + w->width, w->y + w->height, white);
        fill(pc, w->x, w->y, w->x + kBorder, w->y + w->height, white);
        fill(pc, w->x + w->width - kBorder, w->y, w->x + w->width, w->y + w->height, white);
      }
      return 1;
    }
    case XWND_MSG_STATE:
      // The border follows the focus.
      if (p1 == XWND_STATE_SETFOCUS || p1 == XWND_STATE_KILLFOCUS) gfx_window_invalidate_rect(w, 0, 0, 0, 0);
      return 1;
    case XWND_MSG_KEYDOWN:
      std::printf("window_demo: key %d reached '%s'\n", static_cast<int>(p1), d->name);
      if (p1 == 9 && d->next) {
        gfx_window_show(d->next->window, XWND_SHOW_MINIMIZE);
        gfx_window_show(d->next->window, XWND_SHOW_SHOW);
      } else if (p1 >= 37 && p1 <= 40) {
        const int dx = p1 == 37 ? -20 : p1 == 39 ? 20 : 0, dy = p1 == 38 ? -20 : p1 == 40 ? 20 : 0;
        gfx_window_set_rect(w, w->x + dx, w->y + dy, w->width, w->height);
      } else if (p1 == 27) {
        McEventLoop_postQuit(g_loop, 0);
      }
      return 2;
    case XWND_MSG_KEYUP:
      return 2;
    default:
      (void)p2;
      return 0;
  }
}

GfxWindow *makeWindow(DemoWindow &d, int x, int y, int w, int h, uint32_t style) {
  GfxWindowCreate c{};
  c.user = &d;
  c.callback = demoProc;
  c.x = x, c.y = y, c.width = w, c.height = h;
  c.style = style;
  c.name = d.name;
  d.window = gfx_window_create(&c);
  return d.window;
}

}  // namespace

int main(int argc, char **argv) {
  const char *display = std::getenv("DISPLAY");
  if (argc != 2 || !display) {
    std::fprintf(stderr, "usage: window_demo <folder>   (with DISPLAY set)\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  WindowStage stage;
  if (!stage.start(display, root, "frame-to-bmp = yes\ndebug-level = -100\n")) {
    std::fprintf(stderr, "window_demo: the display, the event manager or the graphics layer did not start\n");
    return 1;
  }
  g_loop = stage.loop();
  const int handler = stage.handler();
  std::vector<int> filters;
  for (int code : ControlMain_inputCodes) {
    McKeyFilter filter{g_loop, handler, MC_KEY_FILTER_SEND, code, 0, 0};
    filters.push_back(McEvent_addKeyFilter(&filter));
  }

  DemoWindow background{"background", 0xFF203040, nullptr, nullptr};
  DemoWindow red{"red", 0xFFD02020, nullptr, nullptr};
  DemoWindow green{"green", 0xFF20B040, nullptr, nullptr};
  DemoWindow blue{"blue", 0xFF2050E0, nullptr, nullptr};
  red.next = &green, green.next = &blue, blue.next = &red;
  makeWindow(background, 0, 0, 1280, 720, XWND_STYLE_SYSEVENT);
  makeWindow(red, 200, 150, 500, 300, kFocusable);
  makeWindow(green, 450, 300, 500, 300, kFocusable);
  makeWindow(blue, 700, 100, 400, 250, kFocusable);
  for (DemoWindow *d : {&background, &red, &green, &blue}) gfx_window_invalidate_rect(d->window, 0, 0, 0, 0);
  gfx_window_show(blue.window, XWND_SHOW_ACTIVATE);

  // The script, from another thread as a remote control would send it.
  std::thread keys([] {
    const int script[] = {9, 39, 39, 39, 9, 40, 40, 27};
    for (int key : script) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      PortingInputNotify(DTX_INPUT_KEYBOARD, 0, static_cast<uintptr_t>(key), 0, 0);
      PortingInputNotify(DTX_INPUT_KEYBOARD, 1, static_cast<uintptr_t>(key), 0, 0);
    }
  });
  const int quit = McEventLoop_run();
  keys.join();
  // Let the last presents finish.
  while (WbxGraphics_pendingPresents() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::filesystem::path last;
  for (const auto &entry : std::filesystem::directory_iterator(root))
    if (entry.path().extension() == ".bmp" && entry.path() > last) last = entry.path();
  std::printf("window_demo: focus '%s', last screen dump %s\n",
              gfx_window_get_focus() ? gfx_window_get_name(gfx_window_get_focus()) : "", last.c_str());
  for (int id : filters) McEvent_removeKeyFilter(id);
  stage.stop();
  return quit == 0 && !last.empty() ? 0 : 1;
}
