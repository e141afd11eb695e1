// Keyboard and mouse input: the window's messages become porting input events for the
// callback of the SDK's input device. One lock guards the state; the registered callback is
// called with it held, so that once an unregister has returned no call is still running.
#include "wbx_input.h"

#include "wbx_logfile.h"
#include "wbx_system.h"

#include <cstring>
#include <mutex>

namespace {

struct Input {
  std::recursive_mutex lock;
  WbxInputWindow window{};

  // The keyboard and mouse objects: a reference count each; an object exists while its count
  // is above zero, and its converter is then set.
  int keyboardRefs = 0;
  int mouseRefs = 0;
  bool keyboardConverter = false;
  bool mouseConverter = false;

  bool keyboardOn = true;
  bool cursorShown = true;
  bool recallConsumed = true;
  bool mouseOn = true;
  bool hidingActive = false;
  bool savedActive = false;
  int screenWidth = 0;
  int screenHeight = 0;
  bool leftHeld = false;

  TavrixInputCallback callback = nullptr;
  uintptr_t user = 0;
};

Input &in() {
  static Input *state = new Input;  // used by the UI thread until the process ends
  return *state;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// The converter of keys: the four values and the registered user value to the callback.
void keyToPorting(int type, int action, int key, uint32_t modifiers) {
  Input &s = in();
  if (s.callback) s.callback(type, action, static_cast<uintptr_t>(static_cast<uint32_t>(key)), static_cast<int>(modifiers), s.user);
}

// The callback's answer: non-zero when the event was taken.
int report(int type, int a, uintptr_t b, int c) {
  Input &s = in();
  return s.callback ? s.callback(type, a, b, c, s.user) : 0;
}

void touch(int code, int state, uint32_t position) {
  // The record is copied by the callback when the event is accepted.
  alignas(8) unsigned char record[WBX_TOUCH_RECORD_BYTES] = {};
  const int32_t count = 1;
  const int32_t pos = static_cast<int32_t>(position);
  const int32_t st = state;
  std::memcpy(record, &count, 4);
  std::memcpy(record + 4, &pos, 4);
  std::memcpy(record + WBX_TOUCH_STATE_OFFSET, &st, 4);
  report(WBX_INPUT_TOUCH, code, reinterpret_cast<uintptr_t>(record), 0);
}

// The converter of the mouse: a type-4 event; then the left button stands in for a touch
// screen, but only for a press whose mouse down the middleware refused (its mouse option is
// off). A press taken as a mouse event is not reported again as a touch: the window manager
// turns a touch tap into a mouse down and up of its own, and the engine gives touches mouse
// events too, so one click would reach a page two or three times.
void mouseToPorting(int event, uint32_t position) {
  Input &s = in();
  if (!s.callback) return;
  const bool taken = report(WBX_INPUT_MOUSE, event, position, 0) != 0;
  if (event == WBX_MOUSE_LEFT_DOWN) {
    s.leftHeld = !taken;
    if (s.leftHeld) touch(WBX_TOUCH_DOWN, WBX_TOUCH_PRESSED, position);
  } else if (event == WBX_MOUSE_MOVE) {
    if (s.leftHeld) touch(WBX_TOUCH_MOVE, WBX_TOUCH_MOVED, position);
  } else if (event == WBX_MOUSE_LEFT_UP) {
    if (s.leftHeld) touch(WBX_TOUCH_UP, WBX_TOUCH_RELEASED, position);
    s.leftHeld = false;
  } else {
    s.leftHeld = false;
  }
}

void setCheckTimer(int periodMs) {
  if (in().window.setCheckTimer) in().window.setCheckTimer(periodMs);
}

void showCursor(bool show) {
  if (in().window.showCursor) in().window.showCursor(show ? 1 : 0);
}

// A request from the mouse hook to show or hide the pointer; only while hiding is active.
void requestCursor(bool show) {
  Input &s = in();
  if (!s.hidingActive || show == s.cursorShown) return;
  setCheckTimer(0);
  s.cursorShown = show;
  showCursor(show);
  if (!show) setCheckTimer(100);
}

uint32_t currentModifiers() {
  return in().window.modifiers ? in().window.modifiers() : 0;
}

// The keyboard object needs the main window: without one there is nothing to watch.
bool keyboardAcquire() {
  Input &s = in();
  if (s.keyboardRefs > 0) {
    ++s.keyboardRefs;
    return true;
  }
  if (!WbxSystem_mainWindow()) {
    WbxLogfile_print("[PLATFORM][input][WbxInput][keyboard] no main window to watch\n");
    return false;
  }
  s.keyboardRefs = 1;
  return true;
}

bool mouseAcquire() {
  Input &s = in();
  if (s.mouseRefs > 0) {
    ++s.mouseRefs;
    return true;
  }
  if (!WbxSystem_mainWindow()) {
    WbxLogfile_print("[PLATFORM][input][WbxInput][mouse] no main window to watch\n");
    return false;
  }
  s.mouseRefs = 1;
  return true;
}

}  // namespace

extern "C" {

void WbxInput_setWindow(const WbxInputWindow *window) {
  Guard g(in().lock);
  in().window = window ? *window : WbxInputWindow{};
}

void WbxInput_install(void) {
  TAVRIX_PORTING_SET(input_open, WinPorting_input_open);
  TAVRIX_PORTING_SET(input_close, WinPorting_input_close);
  TAVRIX_PORTING_SET(input_register, WinPorting_input_register);
}

int WinPorting_input_open(void) {
  Input &s = in();
  // A window that is still being made is waited for outside the lock: its UI thread wires the
  // window's input (under the lock) before it publishes the window.
  WbxSystem_mainWindow();
  Guard g(s.lock);
  if (keyboardAcquire()) s.keyboardConverter = true;
  if (mouseAcquire()) s.mouseConverter = true;
  return 0;
}

int WinPorting_input_close(void) {
  Input &s = in();
  Guard g(s.lock);
  if (s.keyboardRefs > 0 && --s.keyboardRefs == 0) s.keyboardConverter = false;
  if (s.mouseRefs > 0 && --s.mouseRefs == 0) {
    s.mouseConverter = false;
    s.leftHeld = false;
  }
  return 0;
}

int WinPorting_input_register(TavrixInputCallback callback, uintptr_t user) {
  Input &s = in();
  Guard g(s.lock);
  s.callback = callback;
  s.user = callback ? user : 0;
  return 0;
}

void WbxInput_keyboardHook(int virtualKey, int released, uint32_t modifiers) {
  Input &s = in();
  Guard g(s.lock);
  if (!s.keyboardConverter || !s.keyboardOn) return;
  if (virtualKey <= 0 || virtualKey == 0x10 || virtualKey == 0x11 || virtualKey == 0x12 || virtualKey == 0xFF) return;
  const int key = virtualKey == 0x2A ? 0x2C : virtualKey;
  keyToPorting(WBX_INPUT_KEYBOARD, released ? 1 : 0, key, modifiers & 0xFF000000u);
}

int WbxInput_onWindowKey(int message, int key, uint32_t) {
  Input &s = in();
  {
    Guard g(s.lock);
    if (s.keyboardConverter && s.keyboardOn) {
      const int action = message == WBX_WM_KEYPRESS ? 2 : message == WBX_WM_KEYUP ? 1 : 0;
      keyToPorting(WBX_INPUT_REMOTE, action, key, currentModifiers() & 0xFF000000u);
      return 0;
    }
  }
  // Without reporting, the remote's power keys start a stopped middleware.
  if (message == WBX_WM_KEYUP && (key == 0x100A || key == 0x100B) && !WbxSystem_isRunning()) WbxSystem_start();
  return 0;
}

uint32_t WbxInput_scalePosition(int x, int y) {
  Input &s = in();
  Guard g(s.lock);
  int cw = 0, ch = 0;
  if (s.window.clientSize) s.window.clientSize(&cw, &ch);
  // A factor is 0 until the screen size is set (and for an empty client area).
  const float fx = cw > 0 ? static_cast<float>(s.screenWidth) / static_cast<float>(cw) : 0.0f;
  const float fy = ch > 0 ? static_cast<float>(s.screenHeight) / static_cast<float>(ch) : 0.0f;
  const int sx = static_cast<int>(static_cast<float>(x) * fx + 0.5f);
  const int sy = static_cast<int>(static_cast<float>(y) * fy + 0.5f);
  return (static_cast<uint32_t>(sx) << 16) | (static_cast<uint32_t>(sy) & 0xFFFFu);
}

void WbxInput_mouseHook(int message, int x, int y, int wheelDelta) {
  Input &s = in();
  Guard g(s.lock);
  if (!s.mouseConverter || !s.mouseOn) return;
  int event = 0;
  switch (message) {
    case WBX_WM_MOUSEMOVE: {
      event = WBX_MOUSE_MOVE;
      int cw = 0, ch = 0;
      if (s.window.clientSize) s.window.clientSize(&cw, &ch);
      if (x >= 0 && y >= 0 && x < cw && y < ch) requestCursor(false);
      break;
    }
    case WBX_WM_LBUTTONDOWN: event = WBX_MOUSE_LEFT_DOWN; break;
    case WBX_WM_LBUTTONUP: event = WBX_MOUSE_LEFT_UP; break;
    case WBX_WM_LBUTTONDBLCLK: event = WBX_MOUSE_LEFT_DBLCLK; break;
    case WBX_WM_RBUTTONDOWN: event = WBX_MOUSE_RIGHT_DOWN; break;
    case WBX_WM_RBUTTONUP:
      // The context menu opens with a visible pointer; the hiding state comes back once
      // through WbxInput_recallMouseActive.
      if (s.recallConsumed) {
        s.savedActive = s.hidingActive;
        s.recallConsumed = false;
      }
      WbxInput_setMouseActive(0);
      event = WBX_MOUSE_RIGHT_UP;
      break;
    case WBX_WM_RBUTTONDBLCLK: event = WBX_MOUSE_RIGHT_DBLCLK; break;
    case WBX_WM_MBUTTONDOWN: event = WBX_MOUSE_MIDDLE_DOWN; break;
    case WBX_WM_MBUTTONUP: event = WBX_MOUSE_MIDDLE_UP; break;
    case WBX_WM_MOUSEWHEEL: event = wheelDelta > 0 ? WBX_MOUSE_WHEEL_AWAY : WBX_MOUSE_WHEEL_TOWARDS; break;
    case WBX_WM_NCMOUSEMOVE: requestCursor(true); break;
    default: break;
  }
  const bool focus = s.window.hasFocus && s.window.hasFocus();
  if (event == 0 || !focus) {
    if (s.window.requestPresent) s.window.requestPresent();
    return;
  }
  mouseToPorting(event, WbxInput_scalePosition(x, y));
}

void WbxInput_onCheckTimer(void) {
  Input &s = in();
  Guard g(s.lock);
  if (s.window.pointerInside && s.window.pointerInside()) return;
  setCheckTimer(0);
  showCursor(true);
  s.cursorShown = true;
}

void WbxInput_setKeyboardEnabled(int on) {
  Guard g(in().lock);
  in().keyboardOn = on != 0;
}

void WbxInput_setMouseEnabled(int on) {
  Guard g(in().lock);
  in().mouseOn = on != 0;
}

void WbxInput_setMouseActive(int on) {
  Input &s = in();
  Guard g(s.lock);
  const bool active = on != 0;
  if (active == s.hidingActive) return;
  s.hidingActive = active;
  if (active) return;
  setCheckTimer(0);
  if (!s.cursorShown) {
    s.cursorShown = true;
    showCursor(true);
  }
}

int WbxInput_recallMouseActive(void) {
  Input &s = in();
  Guard g(s.lock);
  if (s.recallConsumed) return s.hidingActive ? 1 : 0;
  s.recallConsumed = true;
  return s.savedActive ? 1 : 0;
}

void WbxInput_setScreenSize(int width, int height) {
  Guard g(in().lock);
  in().screenWidth = width > 0 ? width : 0;
  in().screenHeight = height > 0 ? height : 0;
}

int WbxInput_cursorShown(void) {
  Guard g(in().lock);
  return in().cursorShown ? 1 : 0;
}

int WbxInput_mouseActive(void) {
  Guard g(in().lock);
  return in().hidingActive ? 1 : 0;
}

void WbxInput_reset(void) {
  Input &s = in();
  Guard g(s.lock);
  const WbxInputWindow window = s.window;
  s.keyboardRefs = s.mouseRefs = 0;
  s.keyboardConverter = s.mouseConverter = false;
  s.keyboardOn = s.cursorShown = s.recallConsumed = s.mouseOn = true;
  s.hidingActive = s.savedActive = s.leftHeld = false;
  s.screenWidth = s.screenHeight = 0;
  s.callback = nullptr;
  s.user = 0;
  s.window = window;
}

}  // extern "C"
