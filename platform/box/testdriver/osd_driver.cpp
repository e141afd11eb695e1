// A library the box tests preload into the box: once the file named by BOX_OSD_TRIGGER
// appears, it sets the browser application's quick-show overlay to BOX_OSD_NAME at
// BOX_OSD_RECT ("x,y,w,h") and switches the overlay on, through slot 12 of the "browserapp"
// table on the middleware's loop 1.
#include "loop_trigger.h"

#include <cstdio>
#include <cstdlib>

namespace {

using GetOps = void *(*)(void);
using SetOption = void (*)(int kind, uintptr_t value);

struct Overlay {
  const int *rect;
  const char *name;
};

constexpr int kShow = 1;

// Plain data: the constructor below may run before this file's own C++ initialisers.
char g_name[256];
int g_rect[4];
Overlay g_overlay;

// Runs on loop 1: option 5 names the overlay, option 1 with 1 starts it.
int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code != kShow) return 0;
  GetOps ops = boxdriver::entry<GetOps>("sdk_getBrowserappOps");
  auto *const *table = ops ? static_cast<void *const *>(ops()) : nullptr;
  if (!table || !table[12]) return 0;
  const auto set = reinterpret_cast<SetOption>(table[12]);
  g_overlay.rect = g_rect;
  g_overlay.name = g_name;
  set(5, reinterpret_cast<uintptr_t>(&g_overlay));
  set(1, 1);
  return 0;
}

__attribute__((constructor)) void start() {
  const char *trigger = std::getenv("BOX_OSD_TRIGGER");
  const char *name = std::getenv("BOX_OSD_NAME");
  const char *rect = std::getenv("BOX_OSD_RECT");
  if (!trigger || !name || !rect) return;
  std::snprintf(g_name, sizeof g_name, "%s", name);
  if (std::sscanf(rect, "%d,%d,%d,%d", &g_rect[0], &g_rect[1], &g_rect[2], &g_rect[3]) != 4) return;
  boxdriver::onLoopOneWhen(trigger, onLoop, kShow);
}

}  // namespace
