/* Pointer, wheel, touch and input-method text for a web view.
 *
 * The window system hands a view its pointer, wheel and touch messages with the box's packed
 * words; these calls turn them into the engine's GDK input events on the view's widget. Text
 * from the input method goes to the page as commits (or preedit while composing) through the
 * view's own WebKitInputMethodContext, which also reports the editing state and the caret
 * area back to the view.
 *
 * Everything here runs on the middleware thread (the thread of the views).
 */
#ifndef WEB_INPUT_H
#define WEB_INPUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitInputMethodContext WebKitInputMethodContext;

/* Pointer flags word (param2 of pointer and wheel messages). */
#define WEBINPUT_LEFT 0x100u
#define WEBINPUT_MIDDLE 0x200u
#define WEBINPUT_RIGHT 0x400u

/* The button of a flags word: 1 left, 2 middle, 3 right (GDK numbering), 0 none. Only the
 * exact masked values 0x100, 0x200 and 0x400 name a button. */
int WebInput_pointerButton(uintptr_t flags);
/* The GDK modifier mask (shift, control, alt, meta) of a flags word. */
unsigned WebInput_modifiers(uintptr_t flags);

/* Pointer messages 0x1810 move, 0x1811 hover, 0x1812 button up, 0x1813 button down,
 * 0x1814 double click at (x, y) relative to the view. 1 when an engine event was made
 * (press, release and double click need a non-zero flags word; hover makes none). While a
 * drag runs (from a button-down to the next button-up of any view) moves carry the left
 * button. */
int WebInput_pointer(GtkWidget *view, int message, int x, int y, uintptr_t flags);
/* Wheel messages 0x1820 right, 0x1821 away from the user, 0x1822 left, 0x1823 towards the
 * user at (x, y). 1 when the engine took the event, else 0. */
int WebInput_wheel(GtkWidget *view, int message, int x, int y, uintptr_t flags);
/* A key as real input to the engine's view: a key press and a key release of the keyboard
 * device, for the box key `code` (a Windows virtual-key code) with the modifiers of `flags`,
 * or, when ch is not 0, for the character ch. The GDK key value of the key, 0 when it has none;
 * WebInput_key answers 1 when both events went to a realised view. */
unsigned WebInput_keyval(int code, int ch);
int WebInput_key(GtkWidget *view, int code, int ch, uintptr_t flags);

/* Touch record: count (at most 5), five packed positions (x << 16 | y), five state codes. */
#define WEBINPUT_TOUCH_PRESSED 32
#define WEBINPUT_TOUCH_RELEASED 33
#define WEBINPUT_TOUCH_MOVED 34
#define WEBINPUT_TOUCH_STATIONARY 35
typedef struct WebTouchPoint {
  int id;    /* the index in the record */
  int state; /* WEBINPUT_TOUCH_* */
  int x, y;
} WebTouchPoint;
/* Reads a touch record into points[5]: the number of points. A state code outside 32-35
 * repeats the previous point's state (released for the first point). */
int WebInput_parseTouch(const uint32_t record[11], WebTouchPoint points[5]);
/* Touch messages 0x1830 start, 0x1831 move, 0x1832 end, 0x1833 cancel: one GDK touch event per
 * point. Returns the number of events sent. */
int WebInput_touch(GtkWidget *view, int message, const uint32_t record[11]);

/* ---- Input method ---- */

typedef struct WebInputMethodHooks {
  void *user;
  /* A field gained (1) or lost (0) the editing focus. */
  void (*editing)(void *user, int active);
  /* The caret area moved, in view coordinates. */
  void (*caret)(void *user, int x, int y, int width, int height);
} WebInputMethodHooks;

/* The view's input-method context (a new reference; hand it to
 * webkit_web_view_set_input_method_context). hooks may be null. */
WebKitInputMethodContext *WebInput_newInputMethod(const WebInputMethodHooks *hooks);
/* Text 0x801B: zero-terminated UTF-16. composing != 0 keeps it as the composition (preedit,
 * underlined in #DDDDDD); otherwise it is committed and any composition ends. 0, or -1 for a
 * context that is not ours or text that is not valid UTF-16. */
int WebInput_text(WebKitInputMethodContext *context, const uint16_t *text, int composing);
/* Character 0x801E: one UTF-16 unit, committed. */
int WebInput_character(WebKitInputMethodContext *context, uint16_t unit);
/* 1 while a field of the view has the editing focus. */
int WebInput_isEditing(WebKitInputMethodContext *context);

#ifdef __cplusplus
}
#endif

#endif
