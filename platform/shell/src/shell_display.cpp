// The TV window as the host of the box's display. The render thread draws into the window's
// X11 window through EGL and never calls SDL: it asks for window sizing through an SDL user
// event, which this UI-thread code carries out, and reads the minimised state published here.
#include "shell_internal.h"

#include "wbx_displayer.h"
#include "wbx_logfile.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>

namespace shell {
namespace {

std::atomic<uint32_t> g_fitEvent{0};
std::atomic<int> g_minimized{0};
SDL_Window *g_tv = nullptr;  // UI thread only

void requestFit(int width, int height) {
  const uint32_t type = g_fitEvent.load();
  if (type == 0 || type == static_cast<uint32_t>(-1)) return;
  SDL_Event e{};
  e.type = type;
  e.user.data1 = reinterpret_cast<void *>(static_cast<intptr_t>(width));
  e.user.data2 = reinterpret_cast<void *>(static_cast<intptr_t>(height));
  SDL_PushEvent(&e);  // never waits
}

int isMinimized() { return g_minimized.load(); }

}  // namespace

void displayThreadsOn() { XInitThreads(); }

void displayPlainTitle(SDL_Window *tv, const std::string &title) {
  if (std::any_of(title.begin(), title.end(), [](unsigned char c) { return c >= 0x80; })) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(tv, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XChangeProperty(info.info.x11.display, info.info.x11.window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(title.data()), static_cast<int>(title.size()));
  XFlush(info.info.x11.display);
}

void displayPublish(SDL_Window *tv) {
  g_tv = tv;
  g_fitEvent.store(SDL_RegisterEvents(1));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(tv, &info) || info.subsystem != SDL_SYSWM_X11) {
    WbxLogfile_print("[PLATFORM][shell][WbxShell][display] the window has no X11 window: no picture\n");
    WbxDisplayHost_set(nullptr);  // whoever waits for the window goes on without one
    return;
  }
  WbxDisplayHost host{};
  const char *name = DisplayString(info.info.x11.display);
  std::snprintf(host.displayName, sizeof host.displayName, "%s", name ? name : "");
  host.window = info.info.x11.window;
  host.requestFit = requestFit;
  host.isMinimized = isMinimized;
  WbxDisplayHost_set(&host);
}

bool displayEvent(const SDL_Event &e) {
  if (!g_tv) return false;
  const uint32_t type = g_fitEvent.load();
  if (type != 0 && e.type == type) {
    const int w = static_cast<int>(reinterpret_cast<intptr_t>(e.user.data1));
    const int h = static_cast<int>(reinterpret_cast<intptr_t>(e.user.data2));
    SDL_SetWindowSize(g_tv, w, h);
    SDL_SetWindowPosition(g_tv, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    SDL_ShowWindow(g_tv);
    return true;
  }
  if (e.type == SDL_WINDOWEVENT && e.window.windowID == SDL_GetWindowID(g_tv)) {
    switch (e.window.event) {
      case SDL_WINDOWEVENT_EXPOSED: WbxDisplayHost_exposed(); break;
      case SDL_WINDOWEVENT_MINIMIZED: g_minimized.store(1); break;
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_SHOWN: g_minimized.store(0); break;
      default: break;
    }
  }
  return false;  // the shell sees every window event too
}

void displayWithdraw() {
  WbxDisplayHost_set(nullptr);
  g_fitEvent.store(0);
  g_tv = nullptr;
}

}  // namespace shell
