/* Keys and TV events for pages.
 *
 * Key codes: the box's keys arrive as Windows virtual-key codes and the shell's remote-control
 * command codes (0x901.. colour keys, 0x1001.. media keys); pages read the box's own key values
 * from keyCode and charCode. The mapping consults the SDK key map ("keyConvert.xml") first and
 * then a fixed conversion table.
 *
 * Dispatch: keys and system events reach a page through the JS bridge (not as engine input
 * events): the page side builds the DOM event ("keydown", "keypress", "keyup", "irkeypress",
 * "systemevent") with the box's codes, dispatches it at the focused element of the focused
 * frame and answers at once whether it was consumed. A key the page did not consume whose
 * default action belongs to the engine (text entry, editing moves, link activation) is then
 * handed to the engine as real input (a GDK key event on the view, with user activation); the
 * page side keeps the engine's own key events of that copy from the page's handlers, so the
 * page sees each key once.
 *
 * The view keyboard state (WebKeyView) runs the box's key rules for one web view: which DOM
 * event a page sees, the early-key guard, pass-navigation-keys, history on Back, scrolling,
 * the lock keys, and the consumed (0) / passed (non-zero) answer; WebKey_result turns that into
 * the window system's 2 / 1.
 *
 * Everything here runs on the middleware thread.
 */
#ifndef WEB_KEY_EVENTS_H
#define WEB_KEY_EVENTS_H

#include "jsbridge.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Key event types. */
#define WEBKEY_TYPE_KEYUP 1
#define WEBKEY_TYPE_KEYDOWN 2 /* the view's key-down (raw key-down) */
#define WEBKEY_TYPE_CHAR 3    /* keypress */
#define WEBKEY_TYPE_SYSTEM 4  /* "systemevent": code unchanged */
#define WEBKEY_TYPE_IR 5      /* "irkeypress": always converted */
#define WEBKEY_TYPE_TEXT 6    /* text from the input method */

/* Flags word of key messages (param2). */
#define WEBKEY_FLAG_SHIFT (0x10000000u | 0x20000000u)
#define WEBKEY_FLAG_CTRL (0x04000000u | 0x08000000u)
#define WEBKEY_FLAG_ALT (0x01000000u | 0x02000000u)

/* Modifier bits of the editing command maps. */
#define WEBKEY_MOD_ALT 1
#define WEBKEY_MOD_CTRL 2
#define WEBKEY_MOD_SHIFT 8

/* Window-system results. */
#define WEBKEY_PASSED 1
#define WEBKEY_CONSUMED 2

/* ---- Key codes ---- */

/* The fixed conversion table (letters and digits unchanged, keypad digits, F-keys, arrows to
 * 282-285, OK to 286, colour keys 0x901-0x904 to 832-835, media keys ...). */
int WebKey_convertVirtualKeyCode(int code);
/* The SDK key map (a value > 0 wins), then, when forced or when the conversion is switched off
 * for ordinary key events, the conversion table with 282-286 folded to 1, 2, 3, 4 and 13. */
int WebKey_mapKeyCode(int code, int force);
/* The key value of an event of `type` (WEBKEY_TYPE_*) delivered with `code`: type 4 unchanged,
 * else mapKeyCode(code, type 5 and the conversion on). */
int WebKey_mappedKeyCode(int type, int code);
/* keyCode and charCode that the DOM event `domType` ("keydown", ..., "irkeypress",
 * "systemevent") of key `type` carries: the mapped value, or `standard` (the engine's own)
 * when "jsevent-map-all-keytype" is off for ordinary key events. */
int WebKey_domKeyCode(const char *domType, int type, int code, int standard);
/* "jsevent-map-all-keytype": 1 unless it begins with 'n' or 'N'. */
int WebKey_mapAllKeyTypes(void);
/* Low 16 bits of the input type recorded for the message dispatched on loop 1; 0xFFFF. */
int WebKey_numericEventType(void);

/* Key classes. */
int WebKey_isNavigationKey(int code); /* 9, 37-40 */
int WebKey_isCharacterKey(int code);
int WebKey_isKeypadKey(int code); /* for key up / key down only */
/* The key identifier ("Enter", "Up", "F1", "U+0041" ...) into buf; returns buf. */
const char *WebKey_identifier(int code, char *buf, size_t size);
/* The editing command of a key: keyDown != 0 uses the key-down map keyed by the key code,
 * else the key-press map keyed by the character; modifiers WEBKEY_MOD_*. Null when none. */
const char *WebKey_editingCommand(int keyDown, int code, int modifiers);
/* WEBKEY_MOD_* of a flags word. */
int WebKey_modifiersOf(uintptr_t flags);
/* The character a PC-keyboard key types into a field (Shift and the lock states applied);
 * 0 when the key types nothing. */
int WebKey_pcKeyboardChar(int code, int shift, int capsLock, int numLock);

/* The window system's answer for a key handler's value: 2 for 0 (consumed), 1 otherwise. */
int WebKey_result(int value);

/* ---- Dispatch into a page through the bridge ---- */

/* What a page reports about its focused frame (WebKey_pageState): JSBRIDGE_PAGE_* flags,
 * the time since its load started and its address. */
typedef JsBridgePageState WebKeyPageState;

/* What a page answered for one event. */
typedef struct WebKeyAnswer {
  int delivered; /* 0: no page answered (no frame, time-out, closed connection) */
  int consumed;  /* default prevented, a handler returned false, or 0 as the rules say */
  int value;     /* the attribute handler's integer answer (1 when it gave none) */
  int edited;    /* the page side carried out the key's editing action or activation */
  int scrolled;  /* the page side scrolled for the key */
  int real;      /* the key's default belongs to the engine: hand it the key as real input */
} WebKeyAnswer;

/* Dispatches one key of `type` (WEBKEY_TYPE_*) with (code, flags) in the focused frame of the
 * web page `pageId` (the engine's page id) on `server`'s connection; for type 4 `flags` is the
 * system event's parameter. `edit` asks the page side to carry out the key's editing action
 * when the page did not consume it. Fills *answer; returns WEBKEY_CONSUMED or WEBKEY_PASSED. */
int WebKey_dispatch(JsBridgeServer *server, uint64_t pageId, int type, int code, uintptr_t flags, int edit,
                    int timeoutMs, WebKeyAnswer *answer);
/* "systemevent" (code, parameter) in the page: WEBKEY_CONSUMED or WEBKEY_PASSED. */
int WebKey_dispatchSystemEvent(JsBridgeServer *server, uint64_t pageId, int code, uintptr_t param, int timeoutMs);
/* The page's state for the key rules. 0, or -1 when the page does not answer. */
int WebKey_pageState(JsBridgeServer *server, uint64_t pageId, int timeoutMs, WebKeyPageState *state);

/* The connection of the web process that holds page `pageId`, among the live connections
 * that serverAt(0), serverAt(1), ... name (null past the last): the one whose page side knows
 * the page. Remembered per page while that connection lives. Null when none knows it. */
JsBridgeServer *WebKey_findServer(uint64_t pageId, JsBridgeServer *(*serverAt)(int index));

/* The web process of page `pageId` is blocked in a script dialog (1) or no longer (0): no
 * request is sent to it meanwhile, and the keys and system events of its views wait in their
 * queues until it is free again. 1 when the page's connection was found. */
int WebKey_setPageBlocked(uint64_t pageId, int blocked, JsBridgeServer *(*serverAt)(int index));

/* ---- The keyboard state of one web view ---- */

/* What the key rules need from the view (all callbacks may be null). */
typedef struct WebKeyHost {
  void *user;
  /* The bridge connection and engine page id of the view's page; null/0 without a page. */
  JsBridgeServer *(*server)(void *user);
  uint64_t (*pageId)(void *user);
  int (*isEventFrame)(void *user);
  int (*isPageWidget)(void *user);
  int (*isClosing)(void *user);
  int (*windowHasFocus)(void *user);
  int (*wasOpenedByScript)(void *user);
  void (*closePageWidget)(void *user);
  /* History: delta -1 back, +1 forward. */
  void (*goHistory)(void *user, int delta);
  /* Runs a script in the view's main frame (the event frame's history step). */
  void (*runScript)(void *user, const char *script);
  /* Real input: hands the engine's view the key (code with flags; ch, when not 0, the character
   * it types) as a key press and release, whose own events the page side keeps from the page's
   * handlers. 1 when handed over. Null: editing defaults and activations are done by the page
   * side instead (without user activation). */
  int (*realKey)(void *user, int code, int ch, uintptr_t flags);
  /* Plug-ins: the key event (type 0x1802 down, 0x1801 up, 0x8013 press, with the DOM key code)
   * for the plug-in instance of the page's focused element, after the page's own dispatch left
   * the key alone: 1 accepted, 0 refused (the key then counts as handled), -1 no instance has
   * the focus. pluginFocused: 1 while one has it (the page then does not scroll for keys).
   * Null: no plug-ins. */
  int (*pluginKey)(void *user, int type, int code);
  int (*pluginFocused)(void *user);
  /* Page sound effects: soundsWanted answers 1 while they are on; the page then gives its sound
   * descriptions with its answer to each key down, key up and system event (looked up by the
   * message's code), and soundHook runs after the page's handling with the message (0x1802,
   * 0x1801, 0x8006), the code and what the page gave. Null: no sound effects. */
  int (*soundsWanted)(void *user);
  void (*soundHook)(void *user, int message, int code, const JsBridgeSounds *sounds);
} WebKeyHost;

typedef struct WebKeyView WebKeyView;

WebKeyView *WebKeyView_create(const WebKeyHost *host);
void WebKeyView_destroy(WebKeyView *view);
/* The key messages: 0 consumed, non-zero passed on (WebKey_result gives 2 / 1). While the
 * view's web process is blocked in a script dialog they are queued (answer: consumed) and
 * delivered in order once it is free. */
int WebKeyView_keyDown(WebKeyView *view, int key, uintptr_t flags);  /* 0x1802 */
int WebKeyView_keyUp(WebKeyView *view, int key, uintptr_t flags);    /* 0x1801 */
int WebKeyView_keyPress(WebKeyView *view, int key, uintptr_t flags); /* 0x1803, 0x8005 */
int WebKeyView_systemEvent(WebKeyView *view, int code, uintptr_t param); /* 0x8006 */
/* Lock state of the view (for tests and the input method). */
int WebKeyView_capsLock(const WebKeyView *view);
int WebKeyView_numLock(const WebKeyView *view);

/* Slot 13 of the "WebBrowser" table: arrows and Tab reach keydown only when on. Until slot 13
 * sets it, config.ini's "pass-navigation-keys" (yes/1; default off) decides. */
void WebKey_setPassNavigationKeys(int on);
int WebKey_passNavigationKeys(void);

/* The arrow keys move the focus between a page's elements: those that do not reach the page's
 * key handlers, and those the handlers left alone. The cycle-focus switch (slot 12, code 8; off
 * at start) lets a move that finds nothing wrap around to the farthest element the other way. */
void WebKey_setCycleFocus(int on);
int WebKey_cycleFocus(void);
/* The first focus of the view's page after its load: when visible and the first-focus setting
 * is on and nothing has the focus, the first element of the focus order takes it. 1 when an
 * element was focused. */
int WebKeyView_firstFocus(WebKeyView *view, int visible, int setting);
/* The focus rectangle of the view's last move that chose an element ({x, y, width, height},
 * zeros when none or when its size was the screen size). */
void WebKeyView_focusRect(const WebKeyView *view, int rect[4]);
/* The focus marker list: at each key-down while an element of the page has the focus, the focus
 * rectangle and the document's address are added (the last 256 are kept). The count, and entry
 * `index` (0 the oldest): 0, or -1 out of range; url cut to size bytes. */
int WebKeyView_focusMarkerCount(const WebKeyView *view);
int WebKeyView_focusMarker(const WebKeyView *view, int index, int rect[4], char *url, int size);

/* How long the box waits for the engine's copy of a real key before the next key. */
#define WEBKEY_REAL_KEY_TIMEOUT_MS 1000

/* Time-out of key dispatches into a page. */
#define WEBKEY_TIMEOUT_MS 3000

#ifdef __cplusplus
}
#endif

#endif
