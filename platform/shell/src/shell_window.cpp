// The shell's UI: the TV window, the popup menu, hot keys, keyboard and mouse of the window,
// the liveness answers and the clipboard viewer. Runs on the thread that calls WbxShell_run.
#include "shell_internal.h"

#include "wbx_displayer.h"
#include "wbx_graphics.h"
#include "wbx_input.h"
#include "wbx_inputbox.h"
#include "wbx_remote.h"
#include "wbx_logfile.h"
#include "wbx_smartcard.h"
#include "wbx_system.h"
#include "wbx_windevice.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>

// The start-up picture built into the program (a JPEG).
extern "C" const unsigned char wbx_shell_startup_picture[];
extern "C" const size_t wbx_shell_startup_picture_size;

namespace shell {
namespace {

// Kinds of the shell's SDL user event (its `code`).
enum UserKind {
  kQuit = 0x500,     // ends the UI loop
  kMenuState,        // the middleware reported running or stopped
  kPing,             // a liveness request: data1 = the connection, data2 = the request byte
  kDestroy,          // what destroying the window does
  kCheckTimer,       // the pointer check timer's tick
  kShow,             // show the TV window
  kCommand,          // a menu command: data1 = id
};

const char *const kFonts[] = {
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
};

// "Start" and "Exit" run in order on this thread, so that a long teardown never blocks the UI
// loop (which keeps answering the watchdog).
class Worker {
 public:
  void start() {
    std::lock_guard<std::mutex> g(lock_);
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] { loop(); });
  }
  void post(std::function<void()> job) {
    std::lock_guard<std::mutex> g(lock_);
    jobs_.push_back(std::move(job));
    cv_.notify_one();
  }
  void join() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
      cv_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "shell-worker");
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      cv_.wait(g, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stop with nothing left to do
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      g.unlock();
      job();
      g.lock();
    }
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

struct Entries {
  WbxSetArgsFn setArgs = nullptr;
  WbxVoidFn start = nullptr;
  WbxVoidFn exit = nullptr;
  WbxCaptionFn caption = nullptr;
  WbxVoidFn primaryScreen = nullptr;
  void (*mouseActive)(int) = nullptr;
  int (*mouseRecord)(void) = nullptr;
  WbxOpenUriFn openUri = nullptr;
  WbxVoidFn memGather = nullptr;
  WbxVoidFn threadHelper = nullptr;
  WbxVoidFn testAdis = nullptr;
  WbxVoidFn loadTsStream = nullptr;
  WbxFlagFn daemonProcess = nullptr;
};

struct Shell {
  std::atomic<uint32_t> eventBase{0};
  std::atomic<SDL_Window *> tv{nullptr};
  std::atomic<bool> loopRunning{false};
  std::atomic<int> reportedRunning{-1};
  std::atomic<bool> destroyRequested{false};  // a destroy that may have come before the loop
  MenuModel menu;
  Entries entries;
  Worker worker;
  bool destroying = false;
  bool tvFocused = false;
  bool clipboardViewer = false;
  bool menuControlSeen = false;
  SDL_TimerID checkTimer = 0;
  std::thread server;
  std::atomic<bool> serverStop{false};
  std::string remoteDirectory;  // where the remote library is looked for; empty: beside the program

  // The middleware starts while the UI thread makes the window: until the window is whole (or
  // cannot be made), another thread asking for it waits for the display's host.
  std::atomic<std::thread::id> uiThread{};

  // The popup.
  SDL_Window *popup = nullptr;
  SDL_Renderer *popupRenderer = nullptr;
  std::atomic<bool> popupOpen{false};
  TTF_Font *font = nullptr;
  std::vector<MenuItem> shown;  // the items the open popup shows
  int hover = -1;

  // Keys whose key-down acted as a hot key: their key-up is swallowed too (by scancode, so
  // letting go of Shift first still finds it).
  std::vector<int> swallowedKeys;
};

Shell &S() {
  static Shell *shell = new Shell;  // reached from other threads until the process ends
  return *shell;
}

bool pushUser(int kind, intptr_t data1 = 0, intptr_t data2 = 0) {
  const uint32_t base = S().eventBase.load();
  if (base == 0 || base == static_cast<uint32_t>(-1)) return false;
  SDL_Event e{};
  e.type = base;
  e.user.code = kind;
  e.user.data1 = reinterpret_cast<void *>(data1);
  e.user.data2 = reinterpret_cast<void *>(data2);
  return SDL_PushEvent(&e) == 1;
}

// No question is asked once the window is being destroyed: the box would hold up the stop.
bool stopping() { return S().destroying || S().destroyRequested.load(); }

// ---- Callbacks handed to the porting side --------------------------------------------------

// "MenuControl": from the middleware thread; the UI thread changes the menu.
void menuControl(int running) {
  S().reportedRunning.store(running ? 1 : 0);
  pushUser(kMenuState);
}

void *findMainWindow() {
  Shell &s = S();
  // The UI thread itself never waits: it is the one making the window.
  if (std::this_thread::get_id() != s.uiThread.load()) WbxDisplayHost_get(nullptr);
  return s.tv.load();
}

// "LoadSysResource": the start-up picture by its name "startup" (any letter case).
const void *loadSysResource(const char *name, size_t *outSize) {
  if (outSize) *outSize = 0;
  if (!name || strcasecmp(name, "startup") != 0) return nullptr;
  if (outSize) *outSize = wbx_shell_startup_picture_size;
  return wbx_shell_startup_picture;
}

// ---- The input module's view of the window -------------------------------------------------

int clientSize(int *w, int *h) {
  SDL_Window *tv = S().tv.load();
  if (!tv) return 0;
  SDL_GetWindowSize(tv, w, h);
  return 1;
}
int hasFocus() { return S().tvFocused ? 1 : 0; }
int pointerInside() {
  SDL_Window *tv = S().tv.load();
  return tv && SDL_GetMouseFocus() == tv ? 1 : 0;
}
void showCursor(int show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }
Uint32 checkTimerTick(Uint32 interval, void *) {
  pushUser(kCheckTimer);
  return interval;
}
void setCheckTimer(int periodMs) {
  Shell &s = S();
  if (s.checkTimer) {
    SDL_RemoveTimer(s.checkTimer);
    s.checkTimer = 0;
  }
  if (periodMs > 0) s.checkTimer = SDL_AddTimer(static_cast<Uint32>(periodMs), checkTimerTick, nullptr);
}
uint32_t modifiers() { return WbxShell_modifierBits(SDL_GetModState()); }
// The input module's redraw of the window (the pointer left or moved without the focus): the
// display presents the screen again, as for an expose.
void requestPresent() { WbxDisplayHost_exposed(); }

// ---- Commands ------------------------------------------------------------------------------

void runStart() {
  if (S().entries.start) S().worker.post(S().entries.start);
}
void runExit() {
  if (S().entries.exit) S().worker.post(S().entries.exit);
}

// Without a window the started middleware is stopped again before the shell returns; whatever
// waits for the window goes on without one.
void abandonStart() {
  WbxDisplayHost_set(nullptr);
  runExit();
  S().worker.join();
}

// Starts a program of the desktop without a shell; the arguments are never interpreted.
void openWithDesktop(const std::string &path) {
  char program[] = "xdg-open";
  std::string arg = path;
  char *argv[] = {program, arg.data(), nullptr};
  spawnDetached(program, argv, true);
}

bool fileExists(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void sendInspectKey(int key) {
  WbxInput_onWindowKey(WBX_WM_KEYDOWN, key, 0);
  WbxInput_onWindowKey(WBX_WM_KEYUP, key, 0);
}

// The card slot's item offers the change the card file's state allows.
void applyCardLabel() { S().menu.setLabel(40020, WbxSmartcard_isInserted() ? kLabelRemoveCard : kLabelInsertCard); }

void menuCommand(int id) {
  Shell &s = S();
  const Entries &e = s.entries;
  switch (id) {
    case 40004:
      // Go to page: ask for an address (with the recent ones offered), then open it.
      if (e.openUri && !stopping()) {
        WbxInputbox box(s.tv.load(), WbxInputbox::kAddress);
        if (box.run("跳转页面", "请输入地址:", "") == 1 && box.text() && *box.text()) {
          box.remember();
          e.openUri(box.text());
        }
      }
      break;
    case 40008:
      if (s.menu.label(40008) == kLabelInspectStart) {
        s.menu.setLabel(40008, kLabelInspectStop);
        sendInspectKey(119);
      } else {
        s.menu.setLabel(40008, kLabelInspectStart);
        sendInspectKey(118);
      }
      break;
    case 40009:
      if (e.memGather) e.memGather();
      break;
    case 40010:
      if (e.threadHelper) e.threadHelper();
      break;
    case 40011:
      if (e.testAdis) e.testAdis();
      break;
    case 40012:
      if (e.loadTsStream) e.loadTsStream();
      break;
    case 40013:
      if (!fileExists("config.ini")) {
        FILE *f = std::fopen("config.ini", "a");
        if (!f) break;
        std::fclose(f);
      }
      openWithDesktop("config.ini");
      break;
    case 40014:
      if (fileExists("config-ini-all.xls")) openWithDesktop("config-ini-all.xls");
      else if (fileExists("../tools/config-ini-all.xls")) openWithDesktop("../tools/config-ini-all.xls");
      break;
    case 40015:
      if (e.primaryScreen) e.primaryScreen();
      break;
    case 40016:
      if (s.menu.label(40016) == kLabelHideMouse) {
        s.menu.setLabel(40016, kLabelShowMouse);
        if (e.mouseActive) e.mouseActive(1);
      } else {
        s.menu.setLabel(40016, kLabelHideMouse);
        if (e.mouseActive) e.mouseActive(0);
      }
      break;
    case 40017:
      // Without a remote control library only the label changes.
      if (s.menu.label(40017) == kLabelHideRemote) {
        WbxRemote_hide();
        s.menu.setLabel(40017, kLabelShowRemote);
      } else {
        WbxRemote_show(s.tv.load());
        s.menu.setLabel(40017, kLabelHideRemote);
      }
      break;
    case 40018:
      if (s.menu.label(40018) == kLabelExitMiddleware) runExit();
      else runStart();
      break;
    case 40019:
      pushUser(kDestroy);
      break;
    case 40020:
      // The card file changes whether or not the middleware runs; a running slot's watcher
      // reports it, a stopped one reads it at its next start.
      WbxSmartcard_setInserted(s.menu.label(40020) == kLabelInsertCard);
      applyCardLabel();
      break;
    default:
      break;
  }
}

// The menu for a running or stopped middleware.
void applyMenuState(bool running) {
  Shell &s = S();
  s.menu.setLabel(40018, running ? kLabelExitMiddleware : kLabelStartMiddleware);
  for (int id : {40001, 40002, 40003, 40004, 40008}) s.menu.enable(id, running);
  for (int id : {40005, 40006, 40007}) s.menu.enable(id, false);
  s.menu.remove(40011);
  for (int id = 40013; id <= 40019; ++id) s.menu.enable(id, true);
  // Entries whose porting side is not there stay greyed.
  s.menu.enable(40009, s.entries.memGather != nullptr);
  s.menu.enable(40012, s.entries.loadTsStream != nullptr);
  s.menu.enable(40015, s.entries.primaryScreen != nullptr);
  applyCardLabel();
}

// ---- The popup window ----------------------------------------------------------------------

constexpr int kItemHeight = 24;
constexpr int kSeparatorHeight = 9;
constexpr int kPadding = 4;

std::string displayText(const std::string &label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&' && i + 1 < label.size()) continue;  // the accelerator mark
    out += label[i];
  }
  return out;
}

int itemAt(int y) {
  const Shell &s = S();
  int top = kPadding;
  for (size_t i = 0; i < s.shown.size(); ++i) {
    if (y >= top && y < top + kItemHeight) return static_cast<int>(i);
    top += kItemHeight + (s.shown[i].separatorAfter ? kSeparatorHeight : 0);
  }
  return -1;
}

void drawPopup() {
  Shell &s = S();
  if (!s.popupRenderer) return;
  SDL_Renderer *r = s.popupRenderer;
  int w = 0, h = 0;
  SDL_GetWindowSize(s.popup, &w, &h);
  SDL_SetRenderDrawColor(r, 240, 240, 240, 255);
  SDL_RenderClear(r);
  SDL_SetRenderDrawColor(r, 128, 128, 128, 255);
  SDL_Rect border{0, 0, w, h};
  SDL_RenderDrawRect(r, &border);
  int top = kPadding;
  for (size_t i = 0; i < s.shown.size(); ++i) {
    const MenuItem &item = s.shown[i];
    if (static_cast<int>(i) == s.hover && item.enabled) {
      SDL_SetRenderDrawColor(r, 0, 120, 215, 255);
      SDL_Rect bar{2, top, w - 4, kItemHeight};
      SDL_RenderFillRect(r, &bar);
    }
    if (s.font) {
      const bool hot = static_cast<int>(i) == s.hover && item.enabled;
      SDL_Color color = !item.enabled ? SDL_Color{160, 160, 160, 255} : hot ? SDL_Color{255, 255, 255, 255} : SDL_Color{0, 0, 0, 255};
      if (SDL_Surface *text = TTF_RenderUTF8_Blended(s.font, displayText(item.label).c_str(), color)) {
        if (SDL_Texture *t = SDL_CreateTextureFromSurface(r, text)) {
          SDL_Rect dst{24, top + (kItemHeight - text->h) / 2, text->w, text->h};
          SDL_RenderCopy(r, t, nullptr, &dst);
          SDL_DestroyTexture(t);
        }
        SDL_FreeSurface(text);
      }
    }
    top += kItemHeight;
    if (item.separatorAfter) {
      SDL_SetRenderDrawColor(r, 200, 200, 200, 255);
      SDL_RenderDrawLine(r, 8, top + kSeparatorHeight / 2, w - 8, top + kSeparatorHeight / 2);
      top += kSeparatorHeight;
    }
  }
  SDL_RenderPresent(r);
}

void closePopup() {
  Shell &s = S();
  if (s.popupRenderer) SDL_DestroyRenderer(s.popupRenderer);
  if (s.popup) SDL_DestroyWindow(s.popup);
  s.popupRenderer = nullptr;
  s.popup = nullptr;
  s.shown.clear();
  s.hover = -1;
  s.popupOpen.store(false);
  // The pointer-hiding state saved at the right click comes back once the menu is closed.
  if (s.entries.mouseActive && s.entries.mouseRecord) s.entries.mouseActive(s.entries.mouseRecord());
}

// Opens the popup with its top-left corner at a point of the TV window's client area.
void openPopup(int x, int y) {
  Shell &s = S();
  SDL_Window *tv = s.tv.load();
  if (!tv) return;
  closePopup();
  applyCardLabel();
  s.shown = s.menu.items();
  int width = 160, height = 2 * kPadding;
  for (const MenuItem &item : s.shown) {
    int tw = 0, th = 0;
    if (s.font) TTF_SizeUTF8(s.font, displayText(item.label).c_str(), &tw, &th);
    if (tw + 48 > width) width = tw + 48;
    height += kItemHeight + (item.separatorAfter ? kSeparatorHeight : 0);
  }
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(tv, &wx, &wy);
  s.popup = SDL_CreateWindow("BrellianMenu1", wx + x, wy + y, width, height,
                             SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_POPUP_MENU);
  if (!s.popup) {
    WbxLogfile_print("[PLATFORM][shell][WbxShell][menu] cannot open the menu: %s\n", SDL_GetError());
    s.shown.clear();
    return;
  }
  // A software renderer: the GL context of the process belongs to the display's thread.
  s.popupRenderer = SDL_CreateRenderer(s.popup, -1, SDL_RENDERER_SOFTWARE);
  s.popupOpen.store(true);
  drawPopup();
}

void choosePopupItem(int index) {
  Shell &s = S();
  if (index < 0 || index >= static_cast<int>(s.shown.size()) || !s.shown[index].enabled) return;
  const int id = s.shown[index].id;
  closePopup();
  menuCommand(id);
}

void popupEvent(const SDL_Event &e) {
  Shell &s = S();
  switch (e.type) {
    case SDL_MOUSEMOTION: {
      const int i = itemAt(e.motion.y);
      if (i != s.hover) {
        s.hover = i;
        drawPopup();
      }
      break;
    }
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT || e.button.button == SDL_BUTTON_RIGHT) choosePopupItem(itemAt(e.button.y));
      break;
    case SDL_KEYDOWN:
      if (e.key.keysym.sym == SDLK_ESCAPE) closePopup();
      else if (e.key.keysym.sym == SDLK_RETURN) choosePopupItem(s.hover);
      else if (e.key.keysym.sym == SDLK_DOWN || e.key.keysym.sym == SDLK_UP) {
        const int n = static_cast<int>(s.shown.size());
        const int step = e.key.keysym.sym == SDLK_DOWN ? 1 : n - 1;
        int i = s.hover < 0 ? (step == 1 ? n - 1 : 0) : s.hover;
        for (int k = 0; k < n; ++k) {
          i = (i + step) % n;
          if (s.shown[i].enabled) break;
        }
        s.hover = i;
        drawPopup();
      }
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED) drawPopup();
      else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST || e.window.event == SDL_WINDOWEVENT_CLOSE) closePopup();
      break;
    default:
      break;
  }
}

// ---- The TV window's events ----------------------------------------------------------------

// Hot keys, in their order; true when the key was one.
bool hotKey(const SDL_Keysym &key) {
  const bool shift = key.mod & KMOD_SHIFT;
  const bool ctrl = key.mod & KMOD_CTRL;
  const bool alt = key.mod & KMOD_ALT;
  const SDL_Scancode sc = key.scancode;
  if (shift && sc == SDL_SCANCODE_ESCAPE) {
    runExit();
  } else if (shift && (sc == SDL_SCANCODE_CAPSLOCK || sc == SDL_SCANCODE_F1)) {
    menuCommand(40017);
  } else if (ctrl && alt && sc == SDL_SCANCODE_E) {
    runExit();
  } else if (ctrl && alt && sc == SDL_SCANCODE_S) {
    runStart();
  } else if (shift && sc == SDL_SCANCODE_T) {
    if (S().entries.loadTsStream) S().entries.loadTsStream();
  } else {
    return false;
  }
  return true;
}

int buttonMessage(Uint8 button, bool down, Uint8 clicks) {
  const bool dbl = down && clicks >= 2 && clicks % 2 == 0;
  switch (button) {
    case SDL_BUTTON_LEFT: return down ? (dbl ? WBX_WM_LBUTTONDBLCLK : WBX_WM_LBUTTONDOWN) : WBX_WM_LBUTTONUP;
    case SDL_BUTTON_RIGHT: return down ? (dbl ? WBX_WM_RBUTTONDBLCLK : WBX_WM_RBUTTONDOWN) : WBX_WM_RBUTTONUP;
    case SDL_BUTTON_MIDDLE: return down ? (dbl ? WBX_WM_MBUTTONDBLCLK : WBX_WM_MBUTTONDOWN) : WBX_WM_MBUTTONUP;
    default: return 0;
  }
}

void tvEvent(const SDL_Event &e) {
  Shell &s = S();
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_Keysym &k = e.key.keysym;
      if (e.type == SDL_KEYDOWN && s.popupOpen.load() && k.sym == SDLK_ESCAPE) {
        closePopup();
        break;
      }
      // A hot key acts and goes no further: neither its key-down (repeats included) nor its
      // key-up reaches the input hook. Every other key does (repeats as further key-downs).
      auto &swallowed = s.swallowedKeys;
      const auto at = std::find(swallowed.begin(), swallowed.end(), static_cast<int>(k.scancode));
      if (e.type == SDL_KEYDOWN && hotKey(k)) {
        if (at == swallowed.end()) swallowed.push_back(static_cast<int>(k.scancode));
        break;
      }
      if (e.type == SDL_KEYUP && at != swallowed.end()) {
        swallowed.erase(at);
        break;
      }
      WbxInput_keyboardHook(WbxShell_virtualKey(k.scancode, k.sym, k.mod), e.type == SDL_KEYUP, WbxShell_modifierBits(k.mod));
      break;
    }
    case SDL_MOUSEMOTION:
      WbxInput_mouseHook(WBX_WM_MOUSEMOVE, e.motion.x, e.motion.y, 0);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      if (down && s.popupOpen.load()) closePopup();
      const int message = buttonMessage(e.button.button, down, e.button.clicks);
      if (message) WbxInput_mouseHook(message, e.button.x, e.button.y, 0);
      if (message == WBX_WM_RBUTTONUP) openPopup(e.button.x, e.button.y);
      break;
    }
    case SDL_MOUSEWHEEL: {
      int dy = e.wheel.y;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
      if (dy != 0) WbxInput_mouseHook(WBX_WM_MOUSEWHEEL, e.wheel.mouseX, e.wheel.mouseY, dy);
      break;
    }
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED: s.tvFocused = true; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: s.tvFocused = false; break;
        case SDL_WINDOWEVENT_LEAVE: WbxInput_mouseHook(WBX_WM_NCMOUSEMOVE, 0, 0, 0); break;
        case SDL_WINDOWEVENT_CLOSE: pushUser(kDestroy); break;
        default: break;
      }
      break;
    default:
      break;
  }
}

// Events of the remote's window: keys typed while it has the focus belong to the box (the
// keyboard is the UI thread's, as with the TV window); closing it hides it as the menu does;
// the rest is the library's.
void remoteEvent(const SDL_Event &e) {
  if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
    tvEvent(e);
  } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) {
    if (S().menu.label(40017) == kLabelHideRemote) menuCommand(40017);
  } else {
    WbxRemote_handleEvent(&e);
  }
}

void answerPing(int fd, char request) {
  if (request == 'A') {
    WbxLogfile_print("[PLATFORM][shell][WbxApplication] another start: brought to the front\n");
    if (SDL_Window *tv = S().tv.load()) SDL_RaiseWindow(tv);
  }
  const char answer = '1';
  send(fd, &answer, 1, MSG_NOSIGNAL);
  close(fd);
}

// While a modal input box runs its own loop: liveness requests and the pointer timer are
// served at once; a stop request of the program (a signal, the window's close, the menu's exit)
// ends the box as cancelled and is carried out once the box has closed; everything else waits
// until the box has closed.
int inputboxForeignEvent(const SDL_Event &e) {
  Shell &s = S();
  if (e.type == SDL_QUIT) return WbxInputbox::kForeignStop;
  if (e.type == SDL_WINDOWEVENT) {
    SDL_Window *tv = s.tv.load();
    const bool tvClosed = tv && e.window.windowID == SDL_GetWindowID(tv) && e.window.event == SDL_WINDOWEVENT_CLOSE;
    return tvClosed ? WbxInputbox::kForeignStop : WbxInputbox::kForeignDefer;
  }
  if (e.type != s.eventBase.load()) return WbxInputbox::kForeignDefer;
  const SDL_UserEvent &u = e.user;
  switch (u.code) {
    case kPing:
      answerPing(static_cast<int>(reinterpret_cast<intptr_t>(u.data1)), static_cast<char>(reinterpret_cast<intptr_t>(u.data2)));
      return WbxInputbox::kForeignHandled;
    case kCheckTimer:
      WbxInput_onCheckTimer();
      return WbxInputbox::kForeignHandled;
    case kDestroy:
    case kQuit:
      return WbxInputbox::kForeignStop;
    case kCommand:
      return reinterpret_cast<intptr_t>(u.data1) == 40019 ? WbxInputbox::kForeignStop : WbxInputbox::kForeignDefer;
    default:
      return WbxInputbox::kForeignDefer;
  }
}

// The memory-statistics question: a plain box of height 152 owned by the TV window.
int askNumber(const char *title, const char *prompt, const char *defaultText, long *value) {
  if (stopping()) return 0;
  WbxInputbox box(S().tv.load(), WbxInputbox::kPlain);
  box.setHeight(152);
  if (box.run(title, prompt, defaultText) != 1) return 0;
  if (value) *value = box.number();
  return 1;
}

// The transport-stream files offered by the chooser: ".ts" and ".trp" files of FS-ROOT and of
// the working directory, each folder sorted by name.
std::vector<std::string> streamFiles() {
  std::vector<std::string> found;
  std::vector<std::string> dirs;
  if (const char *root = WbxSystem_fsRoot()) dirs.emplace_back(root);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) dirs.emplace_back(std::string(cwd) + "/");
  for (const std::string &dir : dirs) {
    std::vector<std::string> here;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      std::string ext = entry.path().extension().string();
      for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (ext == ".ts" || ext == ".trp") here.push_back(entry.path().string());
    }
    std::sort(here.begin(), here.end());
    found.insert(found.end(), here.begin(), here.end());
  }
  return found;
}

// The transport-stream chooser: the input box with the stream files as its list; the chosen
// path must name an existing file.
int chooseFile(char *buffer, size_t size) {
  if (stopping()) return 0;
  WbxInputbox box(S().tv.load(), WbxInputbox::kPlain);
  box.setChoices(streamFiles());
  if (box.run("更改当前码流", "TS文件(*.ts):", "") != 1 || !box.text()) return 0;
  const std::string path = box.text();
  if (path.empty() || path.size() >= size || !fileExists(path.c_str())) {
    WbxLogfile_print("[PLATFORM][shell][WbxShell] no such stream file: %.200s\n", path.c_str());
    return 0;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 1;
}

void clipboardChanged() {
  Shell &s = S();
  if (!s.clipboardViewer || !s.entries.openUri || !SDL_HasClipboardText()) return;
  char *text = SDL_GetClipboardText();
  if (!text) return;
  if (const char *address = WbxShell_clipboardAddress(text)) {
    if (WbxShell_clipboardAllowed(address)) s.entries.openUri(address);
    else WbxLogfile_print("[PLATFORM][shell][WbxShell][clipboard] address not opened: %.64s\n", address);
  }
  SDL_free(text);
}

void userEvent(const SDL_UserEvent &u) {
  Shell &s = S();
  switch (u.code) {
    case kMenuState: {
      const int running = s.reportedRunning.load();
      if (running >= 0) applyMenuState(running == 1);
      break;
    }
    case kPing:
      answerPing(static_cast<int>(reinterpret_cast<intptr_t>(u.data1)), static_cast<char>(reinterpret_cast<intptr_t>(u.data2)));
      break;
    case kDestroy:
      if (s.destroying) break;
      s.destroying = true;
      closePopup();
      // "Exit" blocks until the teardown ends; the loop keeps running meanwhile.
      if (s.entries.exit) s.worker.post(s.entries.exit);
      s.worker.post([] { pushUser(kQuit); });
      break;
    case kCheckTimer:
      WbxInput_onCheckTimer();
      break;
    case kShow:
      if (SDL_Window *tv = s.tv.load()) SDL_ShowWindow(tv);
      break;
    case kCommand:
      menuCommand(static_cast<int>(reinterpret_cast<intptr_t>(u.data1)));
      break;
    default:
      break;
  }
}

// Accepts liveness requests and hands them to the UI thread, which answers them.
void serveInstance(int fd) {
  pthread_setname_np(pthread_self(), "shell-instance");
  Shell &s = S();
  while (!s.serverStop.load()) {
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      break;  // the listening socket was shut down
    }
    timeval tv{kPingTimeoutMs / 1000, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char request = 0;
    if (recv(client, &request, 1, 0) != 1 || !pushUser(kPing, client, request)) close(client);
  }
}

void fetchEntries() {
  Entries &e = S().entries;
  auto get = [](const char *name) { return WbxSystem_getEntry(name); };
  e.setArgs = reinterpret_cast<WbxSetArgsFn>(get("SetArgs"));
  e.start = reinterpret_cast<WbxVoidFn>(get("Start"));
  e.exit = reinterpret_cast<WbxVoidFn>(get("Exit"));
  e.caption = reinterpret_cast<WbxCaptionFn>(get("SystemWindowCaption"));
  e.primaryScreen = reinterpret_cast<WbxVoidFn>(get("SystemPrimaryScreen"));
  e.mouseActive = reinterpret_cast<void (*)(int)>(get("SystemMouseActive"));
  e.mouseRecord = reinterpret_cast<int (*)(void)>(get("SystemMouseRecord"));
  e.openUri = reinterpret_cast<WbxOpenUriFn>(get("SystemOpenUri"));
  e.memGather = reinterpret_cast<WbxVoidFn>(get("SystemMemGather"));
  e.threadHelper = reinterpret_cast<WbxVoidFn>(get("SystemThreadHelper"));
  e.testAdis = reinterpret_cast<WbxVoidFn>(get("SystemTestAdis"));
  e.loadTsStream = reinterpret_cast<WbxVoidFn>(get("SystemLoadTsStream"));
  e.daemonProcess = reinterpret_cast<WbxFlagFn>(get("SystemDaemonProcess"));
}

bool initVideo() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // A click that also focuses a window (the on-screen remote shown a moment ago, the TV
  // window behind a dialog) is a real click: without this the press is dropped when it is
  // handled within a few milliseconds of the focus change, and the remote's button is lost.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) == 0) return true;
  // Without a display the box still runs, with a window nobody sees.
  WbxLogfile_print("[PLATFORM][shell][WbxShell][run] no display (%s): the window is not visible\n", SDL_GetError());
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) == 0;
}

bool yes(const char *value) { return value && (!strcasecmp(value, "yes") || !strcasecmp(value, "true")); }

}  // namespace
}  // namespace shell

using namespace shell;

extern "C" {

int WbxShell_begin(int argc, char **argv, int *exitCode) {
  if (exitCode) *exitCode = 0;
  int parentPid = 0;
  char className[256];
  const int form = WbxInstance_parseArguments(argc, argv, &parentPid, className, sizeof className);
  if (form < 0) return 0;  // not a form we know: end at once
  if (form == 1) {
    const int code = watch(parentPid);
    if (exitCode) *exitCode = code;
    return 0;
  }
  rememberStartPreload();
  const int claimed = claimInstance(WbxSystem_fsRoot());
  if (claimed == 0) return 0;  // the live instance was brought to the front
  if (claimed < 0) std::fprintf(stderr, "box: cannot take the instance name; going on without it\n");
  return 1;
}

void WbxShell_end(void) { releaseInstance(); }

int WbxShell_run(int flags) {
  Shell &s = S();
  fetchEntries();
  WbxSystem_setCallback("MenuControl", reinterpret_cast<void *>(&menuControl));
  WbxSystem_setCallback("HWND", reinterpret_cast<void *>(&findMainWindow));
  WbxSystem_setCallback("LoadSysResource", reinterpret_cast<void *>(&loadSysResource));
  if (s.entries.setArgs) s.entries.setArgs(0, nullptr);  // the middleware gets no arguments

  // Xlib's locking goes on before any Xlib call: from here on other threads open their own
  // connections (the toolkit's, the render thread's) while this one uses SDL's.
  displayThreadsOn();
  // "Machine.Init" comes first: the middleware's thread prepares the engine (toolkit, web
  // context, MainFrame's web process) while this thread starts SDL's video (once the toolkit
  // has its X connection), makes the window, loads the remote, wires the window's input and
  // publishes it; whatever needs the window waits until it is published. The process's locale
  // was set in main and nobody switches it (the toolkit leaves it; SDL's input method start
  // sets the same one and back), so the window's title and input context come out as they
  // would alone. The caption is read before the middleware loads its configuration and kept.
  const char *configured = s.entries.caption ? s.entries.caption() : nullptr;
  const std::string caption = configured ? configured : WBX_SHELL_TITLE;
  s.reportedRunning.store(-1);
  s.uiThread.store(std::this_thread::get_id());
  WbxDisplayHost_expect();
  s.worker.start();
  runStart();
  // SDL's video start opens its X connection: not while the toolkit's start holds the server.
  WbxDisplayHost_awaitToolkit();
  SDL_Window *tv = nullptr;
  if (!initVideo()) {
    WbxLogfile_print("[PLATFORM][shell][WbxShell][run] SDL: %s\n", SDL_GetError());
  } else if (!(tv = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                     SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE))) {
    WbxLogfile_print("[PLATFORM][shell][WbxShell][run] cannot create the window: %s\n", SDL_GetError());
    SDL_Quit();
  }
  if (!tv) {
    abandonStart();
    return -1;
  }
  displayPlainTitle(tv, caption);
  installDisplayLostHandler();
  s.eventBase.store(SDL_RegisterEvents(1));
  // A run or stop the middleware reported before the events existed reaches the menu now.
  if (s.reportedRunning.load() >= 0) pushUser(kMenuState);
  WbxRemote_load(s.remoteDirectory.empty() ? WbxSystem_programDirectory() : s.remoteDirectory.c_str());
  // The window keeps its input entry, where the remote's buttons find it.
  SDL_SetWindowData(tv, WBX_REMOTE_INPUT_DATA, reinterpret_cast<void *>(&WbxInput_onWindowKey));
  s.tv.store(tv);
  s.destroying = false;
  s.tvFocused = false;

  WbxInputWindow window{};
  window.clientSize = clientSize;
  window.hasFocus = hasFocus;
  window.pointerInside = pointerInside;
  window.showCursor = showCursor;
  window.setCheckTimer = setCheckTimer;
  window.modifiers = modifiers;
  window.requestPresent = requestPresent;
  WbxInput_setWindow(&window);
  // The window is whole: the middleware's graphics step may use it, and the render thread
  // sets up GL on it now, under the engine's preparation, instead of when that step comes.
  displayPublish(tv);
  WbxGraphics_prepare();
  if (TTF_Init() == 0) {
    for (const char *path : kFonts) {
      if ((s.font = TTF_OpenFont(path, 15)) != nullptr) break;
    }
  }
  if (!s.font) WbxLogfile_print("[PLATFORM][shell][WbxShell][run] no CJK font: the menu shows no text\n");

  // What the window's creation does: the watchdog and the clipboard viewer.
  if (listenFd() >= 0) {
    if (s.entries.daemonProcess && s.entries.daemonProcess()) spawnWatchdog();
    s.serverStop.store(false);
    s.server = std::thread(serveInstance, listenFd());
  }
  s.clipboardViewer = yes(WbxInifile_getString(nullptr, "system.window.clipboard"));
  SDL_EventState(SDL_CLIPBOARDUPDATE, s.clipboardViewer ? SDL_ENABLE : SDL_IGNORE);
  if (flags & WBX_SHELL_SHOW_WINDOW) SDL_ShowWindow(tv);
  s.loopRunning.store(true);
  if (s.destroyRequested.load()) pushUser(kDestroy);

  WbxInputbox::setForeignHandler(inputboxForeignEvent);
  WbxSystem_setAskNumber(askNumber);
  WbxSystem_setChooseFile(chooseFile);
  const Uint32 tvId = SDL_GetWindowID(tv);
  SDL_Event e;
  bool quit = false;
  while (!quit && SDL_WaitEvent(&e)) {
    if (displayEvent(e)) continue;
    if (e.type == s.eventBase.load()) {
      if (e.user.code == kQuit) quit = true;
      else userEvent(e.user);
      continue;
    }
    if (e.type == SDL_QUIT) {
      pushUser(kDestroy);
      continue;
    }
    if (e.type == SDL_CLIPBOARDUPDATE) {
      clipboardChanged();
      continue;
    }
    Uint32 windowId = 0;
    switch (e.type) {
      case SDL_KEYDOWN: case SDL_KEYUP: windowId = e.key.windowID; break;
      case SDL_MOUSEMOTION: windowId = e.motion.windowID; break;
      case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: windowId = e.button.windowID; break;
      case SDL_MOUSEWHEEL: windowId = e.wheel.windowID; break;
      case SDL_WINDOWEVENT: windowId = e.window.windowID; break;
      default: continue;
    }
    SDL_Window *remote = static_cast<SDL_Window *>(WbxRemote_window());
    if (s.popup && windowId == SDL_GetWindowID(s.popup)) popupEvent(e);
    else if (windowId == tvId) tvEvent(e);
    else if (remote && windowId == SDL_GetWindowID(remote)) remoteEvent(e);
  }

  // The window has gone: no more liveness answers, so the watchdog ends.
  WbxInputbox::setForeignHandler(nullptr);
  WbxSystem_setAskNumber(nullptr);
  WbxSystem_setChooseFile(nullptr);
  s.loopRunning.store(false);
  s.worker.join();
  if (s.server.joinable()) {
    s.serverStop.store(true);
    shutdown(listenFd(), SHUT_RDWR);
    s.server.join();
    releaseInstance();
  }
  closePopup();
  WbxRemote_unload();
  s.menu.setLabel(40017, kLabelShowRemote);
  setCheckTimer(0);
  stopReclaimingDisplayLostHandler();
  WbxInput_setWindow(nullptr);
  const uint32_t base = s.eventBase.exchange(0);
  // Pending liveness requests are answered by closing them.
  while (SDL_PollEvent(&e)) {
    if (e.type == base && e.user.code == kPing) close(static_cast<int>(reinterpret_cast<intptr_t>(e.user.data1)));
  }
  if (s.font) TTF_CloseFont(s.font);
  s.font = nullptr;
  TTF_Quit();
  WbxGraphics_dropPrepared();
  displayWithdraw();
  s.tv.store(nullptr);
  SDL_DestroyWindow(tv);
  SDL_Quit();
  s.destroyRequested.store(false);
  return 0;
}

void WbxShell_destroy(void) {
  S().destroyRequested.store(true);
  pushUser(kDestroy);
}
void WbxShell_showWindow(void) { pushUser(kShow); }
void WbxShell_setRemoteDirectory(const char *directory) { S().remoteDirectory = directory ? directory : ""; }
void WbxShell_menuCommand(int id) { pushUser(kCommand, id); }
void *WbxShell_mainWindow(void) { return S().tv.load(); }

int WbxShell_menuLabel(int id, char *buffer, size_t size) {
  if (!S().menu.hasItem(id)) return 0;
  const std::string label = S().menu.label(id);
  if (buffer && size > 0) {
    const size_t n = label.size() < size - 1 ? label.size() : size - 1;
    std::memcpy(buffer, label.data(), n);
    buffer[n] = '\0';
  }
  return 1;
}

int WbxShell_menuEnabled(int id) {
  if (!S().menu.hasItem(id)) return -1;
  return S().menu.enabled(id) ? 1 : 0;
}

int WbxShell_menuOpen(void) { return S().popupOpen.load() ? 1 : 0; }

}  // extern "C"
