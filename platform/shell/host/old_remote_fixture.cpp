// A remote control library for the loader's tests. By its build variant it offers the older
// entry set (complete, or lacking "HideControlDlg"), or the newer set with a version the
// shell does not know. fixturePress plays a button press with any button code.
#include "remote_control.h"

#include <SDL.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
SDL_Window *g_window = nullptr;
RcButtonFn g_callback = nullptr;

int initialize(void *, RcButtonFn callback) {
  g_callback = callback;
  if (!g_window) g_window = SDL_CreateWindow("old remote", 0, 0, 120, 300, SDL_WINDOW_HIDDEN);
  return g_window ? 0 : -1;
}
void finalize() {
  if (g_window) SDL_DestroyWindow(g_window);
  g_window = nullptr;
  g_callback = nullptr;
}
void show() {
  if (g_window) SDL_ShowWindow(g_window);
}
}  // namespace

// Every variant but the incomplete one has a hide entry.
[[maybe_unused]] static void hide() {
  if (g_window) SDL_HideWindow(g_window);
}

EXPORT int fixturePress(int button) { return g_callback ? g_callback(nullptr, button, 0) : -2; }

#if defined(OLD_REMOTE_version2)
EXPORT int rcVersion(void) { return 2; }
EXPORT int rcInitialize(void *parent, RcButtonFn callback) { return initialize(parent, callback); }
EXPORT void rcFinalize(void) { finalize(); }
EXPORT void rcShow(void) { show(); }
EXPORT void rcHide(void) { hide(); }
EXPORT void *rcGetHwnd(void) { return g_window; }
#else
EXPORT int ShowControlDlg(void *parent, RcButtonFn callback) { return initialize(parent, callback); }
EXPORT void CloseRemoteControl(void) { finalize(); }
EXPORT void RestoreControlDlg(void) { show(); }
#if !defined(OLD_REMOTE_incomplete)
EXPORT void HideControlDlg(void) { hide(); }
#endif
EXPORT void *GetControlDlgHwnd(void) { return g_window; }
#endif
