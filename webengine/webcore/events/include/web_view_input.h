/* The input side of one web view: the key rules, pointer, wheel and touch conversion, the
 * view's input-method context, and the editing state and caret reports to the input-method
 * window. The view's message procedure hands it every input message (WebViewInput_handles)
 * and forwards the message to its own callback afterwards when *forward stays 1.
 *
 * Runs on the middleware thread.
 */
#ifndef WEB_VIEW_INPUT_H
#define WEB_VIEW_INPUT_H

#include "web_input.h"
#include "web_key_events.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GfxWindow GfxWindow;

/* The input-method window's messages. */
#define WEBINPUT_MSG_CARET 0x801C   /* screen x, y of the caret */
#define WEBINPUT_MSG_EDITING 0x801D /* 0 none, 1 text field, 2 password field; 0 */
/* The system event posted to the window manager when the last field loses the editing focus. */
#define WEBINPUT_SYSTEM_EDIT_END 5993

typedef struct WebViewInputHost {
  WebKeyHost keys; /* keys.user is the user of every callback here too */
  GtkWidget *(*widget)(void *user);           /* the engine's view widget */
  GfxWindow *(*window)(void *user);           /* the view's window */
  uintptr_t (*inputMethodWindow)(void *user); /* the window 0x801A named, 0 for none */
  int (*hasFrameView)(void *user);            /* 0 while the page is torn down; null: always */
  int (*isSoftKeyboard)(void *user);
  /* Optional: the window's screen rectangle (default gfx_window_get_rect of window()) and how
   * messages to windows leave (default gfx_window_post_message; target null: the manager). */
  void (*windowRect)(void *user, int *x, int *y, int *w, int *h);
  void (*post)(void *user, GfxWindow *target, int message, uintptr_t p1, uintptr_t p2);
} WebViewInputHost;

typedef struct WebViewInput WebViewInput;

/* Makes the view's key state and input-method context (set on the widget when there is one). */
WebViewInput *WebViewInput_create(const WebViewInputHost *host);
void WebViewInput_destroy(WebViewInput *input);
/* The host's widget is another engine view now: the input method leaves `previous` (the engine
 * view it had) for it. */
void WebViewInput_widgetChanged(WebViewInput *input, GtkWidget *previous);
/* 1 for the messages WebViewInput_message handles: keys 0x1801-0x1803, 0x8005, system events
 * 0x8006, pointer 0x1810-0x1814, wheel 0x1820-0x1823, touch 0x1830-0x1833, input-method text
 * 0x801B and character 0x801E. */
int WebViewInput_handles(int message);
/* The result for the window system: keys and system events 2 consumed / 1 passed; pointer 0
 * inside the window, 1 outside (then *forward = 0); wheel 1 when the engine took it, else 0;
 * touch and input-method text 1. *forward (may be null) is set to 1 unless the message must
 * not reach the view's message callback. */
int WebViewInput_message(WebViewInput *input, int message, uintptr_t p1, uintptr_t p2, int *forward);

WebKeyView *WebViewInput_keys(WebViewInput *input);
WebKitInputMethodContext *WebViewInput_inputMethod(WebViewInput *input);
/* The caret position last reported ((x << 16) | y on the screen) and whether a report is
 * pending for the paint gate (cleared by the call when clear != 0). */
uint32_t WebViewInput_caret(WebViewInput *input, int *pending, int clear);
/* 1 while a field of the view has the editing focus. */
int WebViewInput_editing(const WebViewInput *input);

#ifdef __cplusplus
}
#endif

#endif
