/* Keyboard and mouse input of the simulator. The shell's window hands every key and mouse
 * message of its TV window to this module (the hooks below), which turns them into porting
 * input events for the one callback the SDK's input device registers. Keys are reported as
 * Windows virtual keys with the modifier bits below; mouse positions are scaled to the
 * middleware's screen size. The same module hides the pointer over the window on request.
 *
 * Everything except the porting calls and WbxInput_onWindowKey runs on the UI thread. */
#ifndef WBX_INPUT_H
#define WBX_INPUT_H

#include "tavrix_porting.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Porting input types. */
enum { WBX_INPUT_REMOTE = 0, WBX_INPUT_KEYBOARD = 3, WBX_INPUT_MOUSE = 4, WBX_INPUT_TOUCH = 13 };

/* Modifier bits of a key event (set while the key is down). */
enum {
  WBX_MOD_LALT = 1u << 24,
  WBX_MOD_RALT = 1u << 25,
  WBX_MOD_LCTRL = 1u << 26,
  WBX_MOD_RCTRL = 1u << 27,
  WBX_MOD_LSHIFT = 1u << 28,
  WBX_MOD_RSHIFT = 1u << 29,
  WBX_MOD_LWIN = 1u << 30,
  WBX_MOD_RWIN = 1u << 31
};

/* Window messages the hooks take (their Windows numbers). */
enum {
  WBX_WM_KEYDOWN = 0x100,
  WBX_WM_KEYUP = 0x101,
  WBX_WM_KEYPRESS = 266,
  WBX_WM_NCMOUSEMOVE = 0xA0,
  WBX_WM_MOUSEMOVE = 0x200,
  WBX_WM_LBUTTONDOWN = 0x201,
  WBX_WM_LBUTTONUP = 0x202,
  WBX_WM_LBUTTONDBLCLK = 0x203,
  WBX_WM_RBUTTONDOWN = 0x204,
  WBX_WM_RBUTTONUP = 0x205,
  WBX_WM_RBUTTONDBLCLK = 0x206,
  WBX_WM_MBUTTONDOWN = 0x207,
  WBX_WM_MBUTTONUP = 0x208,
  WBX_WM_MBUTTONDBLCLK = 0x209,
  WBX_WM_MOUSEWHEEL = 0x20A
};

/* Mouse event codes (type 4) and touch codes (type 13). */
enum {
  WBX_MOUSE_MOVE = 16,
  WBX_MOUSE_LEFT_DOWN = 17,
  WBX_MOUSE_LEFT_UP = 18,
  WBX_MOUSE_RIGHT_DOWN = 19,
  WBX_MOUSE_RIGHT_UP = 20,
  WBX_MOUSE_MIDDLE_DOWN = 21,
  WBX_MOUSE_MIDDLE_UP = 22,
  WBX_MOUSE_LEFT_DBLCLK = 23,
  WBX_MOUSE_RIGHT_DBLCLK = 24,
  WBX_MOUSE_WHEEL_AWAY = 32,
  WBX_MOUSE_WHEEL_TOWARDS = 33
};
enum { WBX_TOUCH_DOWN = 16, WBX_TOUCH_MOVE = 17, WBX_TOUCH_UP = 18 };
enum { WBX_TOUCH_PRESSED = 32, WBX_TOUCH_RELEASED = 33, WBX_TOUCH_MOVED = 34 };
enum { WBX_TOUCH_RECORD_BYTES = 64, WBX_TOUCH_STATE_OFFSET = 24 };

/* What the input module needs of the window; the shell fills it on the UI thread. Any entry
 * may be null (no window: size 0, no focus, pointer outside, nothing shown or timed). */
typedef struct WbxInputWindow {
  int (*clientSize)(int *width, int *height); /* 1 with the TV window's client size */
  int (*hasFocus)(void);                      /* the TV window has the keyboard focus */
  int (*pointerInside)(void);                 /* the pointer is over the TV window */
  void (*showCursor)(int show);
  void (*setCheckTimer)(int periodMs);        /* 0 stops it; a tick calls WbxInput_onCheckTimer */
  void (*requestPresent)(void);               /* a present of the screen */
  uint32_t (*modifiers)(void);                /* the modifier bits held now */
} WbxInputWindow;
void WbxInput_setWindow(const WbxInputWindow *window); /* copied; null forgets it */

/* Fills the input entries of the porting forwarder table. */
void WbxInput_install(void);

/* The porting calls. */
int WinPorting_input_open(void);
int WinPorting_input_close(void);
int WinPorting_input_register(TavrixInputCallback callback, uintptr_t user);

/* Hooks, called by the window for each message of the TV window. Keys are never swallowed:
 * the hooks only report. `released` is non-zero for a key release. */
void WbxInput_keyboardHook(int virtualKey, int released, uint32_t modifiers);
/* x, y: client co-ordinates of the pointer; wheelDelta: the wheel's turn for a wheel
 * message (positive away from the user). A left press whose mouse down the callback refuses
 * is reported as a touch too (down, moves while held, up); a press it takes is not. */
void WbxInput_mouseHook(int message, int x, int y, int wheelDelta);
/* The check timer's tick (UI thread). */
void WbxInput_onCheckTimer(void);

/* The window's key entry (injected keys and the on-screen remote): message 256 down, 257 up,
 * 266 key press. With keyboard reporting it reports a type-0 key; otherwise the release of a
 * power key (0x100A, 0x100B) starts a stopped middleware. Returns 0. */
int WbxInput_onWindowKey(int message, int key, uint32_t modifiers);

void WbxInput_setKeyboardEnabled(int on);
void WbxInput_setMouseEnabled(int on);
/* "SystemMouseActive": automatic hiding of the pointer over the window on or off. */
void WbxInput_setMouseActive(int on);
/* "SystemMouseRecord": the hiding state saved when the context menu opened (once), else
 * the current one. */
int WbxInput_recallMouseActive(void);
/* The size mouse positions are scaled to (the display surface's size). */
void WbxInput_setScreenSize(int width, int height);

/* The scaled position word of a client point: x in the high, y in the low 16 bits. */
uint32_t WbxInput_scalePosition(int x, int y);

/* State, for diagnostics and tests. */
int WbxInput_cursorShown(void);
int WbxInput_mouseActive(void);
/* Back to the start-up state (no objects, no callback, every flag at its initial value). */
void WbxInput_reset(void);

#ifdef __cplusplus
}
#endif

#endif
