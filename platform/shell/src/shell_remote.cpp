// The on-screen remote control library: loaded by its file name, bound by entry names, and
// its button presses turned into key presses of the TV window's input entry.
#include "wbx_remote.h"

#include "remote_control.h"
#include "wbx_logfile.h"
#include "wbx_shell.h"

#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <string>

namespace {

struct TableRow {
  int button;
  int key;
};

// Button code → key code for libraries of the older entry set. Keys below 0x100 are Windows
// virtual keys, the others the middleware's own key codes; a row with key 0 sends key 0.
const TableRow kButtonTable[] = {
    {0x100, 0}, {0x101, 0x100b}, {0x102, 0x100a},
    {0x110, 0x30}, {0x111, 0x31}, {0x112, 0x32}, {0x113, 0x33}, {0x114, 0x34}, {0x115, 0x35}, {0x116, 0x36},
    {0x117, 0x37}, {0x118, 0x38}, {0x119, 0x39}, {0x11a, 0x26}, {0x11b, 0x28}, {0x11c, 0x25}, {0x11d, 0x27},
    {0x11e, 0xd},
    {0x130, 0x2d}, {0x131, 0x2e}, {0x132, 0x24}, {0x133, 0x23}, {0x134, 0x1b}, {0x135, 0x14}, {0x136, 0x9},
    {0x137, 0x10}, {0x138, 0x11}, {0x139, 0xa4}, {0x13a, 0x13}, {0x13b, 0x2c}, {0x13c, 0x5b}, {0x13d, 0x5c},
    {0x13e, 0x27}, {0x13f, 0x90},
    {0x140, 0x91},
    {0x150, 0}, {0x151, 0}, {0x152, 0x1082}, {0x153, 0x1b}, {0x154, 0x8}, {0x155, 0x3},
    {0x170, 0}, {0x171, 0}, {0x172, 0}, {0x173, 0}, {0x174, 0x21}, {0x175, 0x22}, {0x176, 0}, {0x177, 0}, {0x178, 0},
    {0x200, 0x1002}, {0x201, 0x1001}, {0x202, 0x1060}, {0x203, 0x1003}, {0x204, 0x1080}, {0x205, 0x1073},
    {0x206, 0x1074}, {0x207, 0x1005}, {0x208, 0x107a}, {0x209, 0x1079},
    {0x230, 0x1014}, {0x231, 0x1013}, {0x232, 0x1064}, {0x233, 0x1071}, {0x234, 0x1072}, {0x235, 0x1007},
    {0x236, 0x1009}, {0x237, 0x1004}, {0x238, 0x1062}, {0x239, 0x1086}, {0x23a, 0x1006}, {0x23b, 0x1087},
    {0x23c, 0x1088}, {0x23d, 0x1081}, {0x23e, 0},
    {0x250, 0x1011}, {0x251, 0x100f}, {0x252, 0x1010}, {0x253, 0x100d}, {0x254, 0x100e}, {0x255, 0x100c},
    {0x256, 0x1008},
    {0x300, 0x70}, {0x301, 0x71}, {0x302, 0x72}, {0x303, 0x73}, {0x304, 0x74}, {0x305, 0x75}, {0x306, 0x76},
    {0x307, 0x77}, {0x308, 0x78}, {0x309, 0x79}, {0x30a, 0x7a}, {0x30b, 0x7b},
    {0x320, 0x10a0}, {0x321, 0x10a1}, {0x322, 0x10a2}, {0x323, 0x10a3}, {0x324, 0x10a4}, {0x325, 0x10a5},
    {0x340, 0x901}, {0x341, 0x902}, {0x342, 0x903}, {0x343, 0x904},
    {0x350, 0x6a}, {0x351, 0x910},
    {0x400, 0x1040}, {0x401, 0x1041}, {0x402, 0x1042}, {0x403, 0x1046}, {0x404, 0x1047}, {0x405, 0x1045},
    {0x406, 0x1049}, {0x407, 0x104a}, {0x408, 0x104c}, {0x409, 0x1001}, {0x40a, 0x104f}, {0x40b, 0x1051},
    {0x40c, 0x1052}, {0x40d, 0x1053}, {0x40e, 0}, {0x40f, 0x1054},
    {0x410, 0x104a}, {0x411, 0x1050}, {0x41b, 0x10b0}, {0x41c, 0x10b1},
};

using WindowKeyFn = int (*)(int message, int key, uint32_t modifiers);

constexpr int kKeyDown = 256;
constexpr int kKeyUp = 257;

// The loaded library. Only the UI thread changes it; the button callback reads the version
// and the cached input entry, which may come from the library's own thread.
struct Remote {
  void *library = nullptr;
  bool hasVersion = false;
  std::atomic<int> version{-1};
  RcInitializeFn initialize = nullptr;
  RcVoidFn finalize = nullptr;
  RcVoidFn show = nullptr;
  RcVoidFn hide = nullptr;
  RcGetWindowFn getWindow = nullptr;
  RcHandleEventFn handleEvent = nullptr;
  bool loaded = false;
  SDL_Window *window = nullptr;
  void *parent = nullptr;
  std::atomic<WindowKeyFn> input{nullptr};  // the TV window's input entry, once looked up
};

Remote &R() {
  static Remote remote;
  return remote;
}

void forget() {
  Remote &r = R();
  r.library = nullptr;
  r.hasVersion = false;
  r.version.store(-1);
  r.initialize = nullptr;
  r.finalize = nullptr;
  r.show = nullptr;
  r.hide = nullptr;
  r.getWindow = nullptr;
  r.handleEvent = nullptr;
  r.loaded = false;
  r.window = nullptr;
  r.parent = nullptr;
  r.input.store(nullptr);
}

void *openLibrary(const char *directory, const char *name) {
  std::string path;
  if (directory && *directory) {
    path = directory;
    if (path.back() != '/') path += '/';
  }
  path += name;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <typename Fn>
Fn entry(void *library, const char *name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

// The TV window's input entry, kept as its window data; cached once found.
WindowKeyFn inputEntry() {
  Remote &r = R();
  if (WindowKeyFn cached = r.input.load()) return cached;
  auto *tv = static_cast<SDL_Window *>(WbxShell_mainWindow());
  if (!tv) return nullptr;
  auto fn = reinterpret_cast<WindowKeyFn>(SDL_GetWindowData(tv, WBX_REMOTE_INPUT_DATA));
  if (fn) r.input.store(fn);
  return fn;
}

}  // namespace

extern "C" {

int WbxRemote_load(const char *directory) {
  Remote &r = R();
  if (r.library) return r.loaded ? 1 : 0;
  void *library = openLibrary(directory, WBX_REMOTE_LIBRARY);
  if (!library) library = openLibrary(directory, WBX_REMOTE_LIBRARY_OLD);
  if (!library) {
    WbxLogfile_print("[PLATFORM][shell][WbxRemote][load] no remote control library: keyboard input only\n");
    return 0;
  }
  r.library = library;
  if (auto version = entry<RcVersionFn>(library, "rcVersion")) {
    r.hasVersion = true;
    const int v = version();
    r.version.store(v);
    if (v == RC_VERSION) {
      r.initialize = entry<RcInitializeFn>(library, "rcInitialize");
      r.finalize = entry<RcVoidFn>(library, "rcFinalize");
      r.show = entry<RcVoidFn>(library, "rcShow");
      r.hide = entry<RcVoidFn>(library, "rcHide");
      r.getWindow = entry<RcGetWindowFn>(library, "rcGetHwnd");
    }
  } else {
    r.initialize = entry<RcInitializeFn>(library, "ShowControlDlg");
    r.finalize = entry<RcVoidFn>(library, "CloseRemoteControl");
    r.show = entry<RcVoidFn>(library, "RestoreControlDlg");
    r.hide = entry<RcVoidFn>(library, "HideControlDlg");
    r.getWindow = entry<RcGetWindowFn>(library, "GetControlDlgHwnd");
  }
  r.handleEvent = entry<RcHandleEventFn>(library, "rcHandleEvent");
  r.loaded = r.initialize && r.finalize && r.show && r.hide && r.getWindow;
  if (!r.loaded) {
    // The handle stays until unloading; the box runs without an on-screen remote.
    WbxLogfile_print("[PLATFORM][shell][WbxRemote][load] the remote control library is not usable (version %d)\n",
                     r.version.load());
    return 0;
  }
  WbxLogfile_print("[PLATFORM][shell][WbxRemote][load] remote control loaded (%s)\n",
                   r.hasVersion ? "rcVersion 1" : "older entries");
  return 1;
}

void WbxRemote_unload(void) {
  Remote &r = R();
  if (!r.library) return;
  if (r.loaded && r.window) r.finalize();
  dlclose(r.library);
  forget();
}

int WbxRemote_loaded(void) { return R().loaded ? 1 : 0; }

int WbxRemote_version(void) {
  const Remote &r = R();
  return r.loaded && r.hasVersion ? r.version.load() : -1;
}

void WbxRemote_show(void *parentWindow) {
  Remote &r = R();
  if (!r.loaded) return;
  r.parent = parentWindow;
  if (!r.window) {
    r.initialize(parentWindow, WbxRemote_onButton);
    r.window = static_cast<SDL_Window *>(r.getWindow());
    if (!r.window) return;
    // At the left edge of the parent's screen, keeping its size: at the top, or centred
    // vertically for a library of the newer set.
    int display = parentWindow ? SDL_GetWindowDisplayIndex(static_cast<SDL_Window *>(parentWindow)) : 0;
    if (display < 0) display = 0;
    SDL_Rect screen{0, 0, 0, 0};
    SDL_GetDisplayBounds(display, &screen);
    int width = 0, height = 0;
    SDL_GetWindowSize(r.window, &width, &height);
    const int top = r.hasVersion ? (screen.h - height) / 2 : 0;
    SDL_SetWindowPosition(r.window, screen.x, screen.y + top);
  }
  r.show();
}

void WbxRemote_hide(void) {
  Remote &r = R();
  if (r.loaded && r.window) r.hide();
}

void *WbxRemote_window(void) { return R().window; }

int WbxRemote_handleEvent(const SDL_Event *event) {
  // The library checks the window itself as well.
  const Remote &r = R();
  if (!event || !r.window || !r.handleEvent) return 0;
  return r.handleEvent(event) ? 1 : 0;
}

int WbxRemote_onButton(void *, int button, uint32_t modifiers) {
  if (button == 0) return -1;
  const WindowKeyFn input = inputEntry();
  if (!input) return 0;
  int key = button;  // a library of version 1 sends final key codes
  if (R().version.load() < 0 && !WbxRemote_tableKey(button, &key)) return 0;
  input(kKeyDown, key, modifiers);
  input(kKeyUp, key, modifiers);
  return 0;
}

int WbxRemote_tableKey(int button, int *key) {
  for (const TableRow &row : kButtonTable) {
    if (row.button != button) continue;
    if (key) *key = row.key;
    return 1;
  }
  return 0;
}

}  // extern "C"
