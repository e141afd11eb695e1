/* The input manager: the floating window "InputMethod", the cycle of input modes and the
 * handlers that turn remote keys into text for the page's focused field (number, english by
 * two-key selection, symbols from pages of a table; pinyin keys mapped for the keyboard
 * engine). Text goes to the edit window as zero-terminated UTF-16 with message 0x801B. */
#ifndef INPUT_MANAGER_H
#define INPUT_MANAGER_H

#include <stdint.h>

#include "gfx_window.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct InputManager InputManager;

/* ImeMode numbers. */
enum {
  IME_MODE_CLOSED = 0,
  IME_MODE_ENGLISH = 3,
  IME_MODE_NUMBER = 4,
  IME_MODE_SYMBOL = 5,
  IME_MODE_DBC_SYMBOL = 6,
  IME_MODE_PINYIN_SYMBOL = 7,
  IME_MODE_PINYIN = 8,
  IME_MODE_ZHUYIN = 11
};

/* ImeStateFlags. */
enum {
  IME_STATE_ENABLED = 0x1,
  IME_STATE_CYCLING = 0x2,
  IME_STATE_SHOWN = 0x4,
  IME_STATE_WINDOW_CREATED = 0x8,
  IME_STATE_OPENED = 0x10
};

/* Messages between the web view and the input method's window. */
#define IME_MSG_INPUT_WINDOW 0x801A /* p1: the input method's window, to the edit window */
#define IME_MSG_TEXT 0x801B         /* p1: zero-terminated UTF-16, p2 0 (a commit) */
#define IME_MSG_CARET 0x801C        /* p1 x, p2 y of the field */
#define IME_MSG_EDITING 0x801D      /* p1: 0 none, 1 text field, 2 password field */
#define IME_EVENT_SHOWN 5906        /* system event: p2 1 shown, 0 hidden */

/* The configuration the manager reads once (the DVB configuration's application set). */
typedef struct InputManagerConfig {
  const char *defaultIme; /* mode list, "number;english;symbol;pinyin" when empty */
  const char *dbcSymbol;  /* mode 6, one byte per entry */
  const char *sbcSymbol;  /* mode 7, two bytes per entry (UTF-8 converted to GB2312) */
  const char *dsbcSymbol; /* mode 5: full-width and half-width parts split at ";1;" */
  int32_t keyStartImeValue;
  int32_t switchSymbolValue;
  uint32_t imeFlags; /* IME_CLOSE_SWITCH_IME ... of configure.h */
} InputManagerConfig;

/* The rows the view draws: the title, the items of the open group or page, the highlight,
 * the page flags that choose the arrow images. */
#define IME_ROW_ITEMS 16
typedef struct ImeCandidateRow {
  int count;
  int highlight; /* -1: none */
  char items[IME_ROW_ITEMS][64]; /* GB2312 */
  char title[64];                /* GB2312, drawn before the first row's items */
  int previousPage, nextPage;    /* black arrows when set, white when not */
  int numbered;                  /* the pinyin candidate row draws labels only when set */
  int engineState, pageDirection;
  int page, pages;
} ImeCandidateRow;

/* The manager over the box's configuration, or over `config` when given. */
InputManager *InputManager_new(void);
InputManager *InputManager_newWithConfig(const InputManagerConfig *config);
void InputManager_delete(InputManager *manager);
int InputManager_setModeList(InputManager *manager, const char *names);
int InputManager_switchToMode(InputManager *manager, int mode);
int InputManager_windowProc(void *manager, int message, uintptr_t p1, uintptr_t p2);
/* -1 without an edit window, else 1. */
int InputManager_SendInt(InputManager *manager, int ch);
int InputManager_sendText(InputManager *manager, const char *text);
int InputManager_sendCodes(InputManager *manager, const uint16_t *codes, int count);
void InputManager_place(InputManager *manager, int x1, int y1, int x2, int y2);

/* What the manager holds, for its view and tests. */
typedef struct InputManagerState {
  uint32_t flags;
  int mode;      /* current mode (the temporary symbol mode when one is set) */
  int index;     /* position in the cycle */
  int count;     /* modes in the cycle */
  int modes[19];
  int x, y, width, height;
  GfxWindow *window;
  GfxWindow *editWindow;
  ImeCandidateRow row;
} InputManagerState;
void InputManager_getState(InputManager *manager, InputManagerState *state);

#ifdef __cplusplus
}
#endif

#endif
