// The input side of one web view: input messages to the key rules and the engine's input
// events, and the editing state and caret reports to the input-method window.
#include "web_view_input.h"

#include "gfx_window.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

namespace {

// One field at a time has the editing focus in the whole box.
std::atomic<bool> gEditing{false};

}  // namespace

// The state of one view. Its address is the user pointer of the input-method hooks and the purpose
// signal, so it must not move while they are connected.
struct WebViewInput {
  WebViewInputHost host{};
  WebKeyView *keys = nullptr;
  WebKitInputMethodContext *im = nullptr;
  // This view's own state, while gEditing covers all views.
  bool editing = false;
  // Set when the caret reaches a new position, and cleared by a reader of WebViewInput_caret or
  // when the editing ends.
  bool caretPending = false;
  bool caretKnown = false;
  // The last caret position in window coordinates, meaningful only while caretKnown is true.
  int lastX = 0, lastY = 0;
  uint32_t caret = 0;

  void *user() const { return host.keys.user; }
  GtkWidget *widget() const { return host.widget ? host.widget(user()) : nullptr; }
  GfxWindow *window() const { return host.window ? host.window(user()) : nullptr; }
  uintptr_t imWindow() const { return host.inputMethodWindow ? host.inputMethodWindow(user()) : 0; }
  // A host without this hook counts as having a frame view.
  bool frameView() const { return !host.hasFrameView || host.hasFrameView(user()); }
  void rect(int *x, int *y, int *w, int *h) const {
    *x = *y = *w = *h = 0;
    if (host.windowRect)
      host.windowRect(user(), x, y, w, h);
    else if (GfxWindow *win = window())
      gfx_window_get_rect(win, x, y, w, h);
  }
  void post(GfxWindow *target, int message, uintptr_t p1, uintptr_t p2) const {
    if (host.post)
      host.post(user(), target, message, p1, p2);
    else
      gfx_window_post_message(target, message, p1, p2);
  }

  // The input-method window hears 1 for a text field, 2 for a password field, 0 when the
  // editing ends: it serves password fields only when configured to.
  void reportEditing() const {
    // The purpose is read at each report, so a repeated report picks up a later change.
    const bool password = editing && im && webkit_input_method_context_get_input_purpose(im) == WEBKIT_INPUT_PURPOSE_PASSWORD;
    if (const uintptr_t imw = imWindow())
      post(reinterpret_cast<GfxWindow *>(imw), WEBINPUT_MSG_EDITING, editing ? (password ? 2 : 1) : 0, 0);
  }

  void setEditing(bool active) {
    // Set first, because reportEditing reads it.
    editing = active;
    // Forgets the position, so the first caret of the next field counts as new even at the same
    // place.
    if (!active) caretKnown = false;
    reportEditing();
    const bool softKeyboard = host.isSoftKeyboard && host.isSoftKeyboard(user());
    // The end is announced only if some view was editing and the host does not report the soft
    // keyboard. With the soft keyboard, the message and the property change are skipped but
    // gEditing still drops below.
    if (!active && gEditing && !softKeyboard) {
      gEditing = false;
      post(nullptr, 0x8006, WEBINPUT_SYSTEM_EDIT_END, 0);
      tavrix_porting_property_set("editstatus", "0", 1);
      caretPending = false;
    } else if (active && !gEditing) {
      tavrix_porting_property_set("editstatus", "1", 1);
    }
    gEditing = active;
  }

  // Turns a caret in view coordinates into window coordinates, tells the input-method window and
  // keeps the position for WebViewInput_caret. Without an input-method window nothing is recorded.
  void caretMoved(int x, int y) {
    const uintptr_t imw = imWindow();
    if (!imw) return;
    int wx, wy, ww, wh;
    rect(&wx, &wy, &ww, &wh);
    // The engine reports the caret in view coordinates, scrolling already applied.
    const int sx = x + wx, sy = y + wy;
    post(reinterpret_cast<GfxWindow *>(imw), WEBINPUT_MSG_CARET, static_cast<uintptr_t>(sx), static_cast<uintptr_t>(sy));
    // The input-method window has already been told at this point; an unchanged position only
    // skips marking a new caret as pending.
    if (caretKnown && sx == lastX && sy == lastY) return;
    caretKnown = true;
    lastX = sx;
    lastY = sy;
    caretPending = true;
    // Packs x into the high half and y into the low half: 300, 200 gives 0x012C00C8. The masks
    // keep a negative y from spilling into x.
    caret = (static_cast<uint32_t>(sx & 0xFFFF) << 16) | static_cast<uint32_t>(sy & 0xFFFF);
  }

  // Returns 1 and sets forward to 0 for a position outside the view; otherwise returns 0 and
  // leaves forward alone, whether or not an engine event was made.
  int pointer(int message, uintptr_t p1, uintptr_t p2, int *forward) {
    SDK_LOG("debug-webclient-level", 6, "[WebClient] msg type =%d,p1=%d,p2=%d\n", message, static_cast<int>(p1),
            static_cast<int>(p2));
    if (!frameView()) return 0;
    int wx, wy, ww, wh;
    rect(&wx, &wy, &ww, &wh);
    const int x = static_cast<int>((p1 >> 16) & 0xFFFF), y = static_cast<int>(p1 & 0xFFFF);
    // Edges count as inside.
    if (x < wx || x > wx + ww || y < wy || y > wy + wh) {
      if (forward) *forward = 0;
      return 1;
    }
    if (message == 0x1811)
      SDK_LOG("debug-webclient-level", 6, "[WebClient]this is mouse option , msg type: MC_UMT_POINTER_HOVER...\n");
    // The message carries window coordinates and the engine wants view ones: with the view at 40,
    // 20, a pointer at 100, 50 becomes 60, 30.
    WebInput_pointer(widget(), message, x - wx, y - wy, p2);
    return 0;
  }

  // Has no inside test, unlike pointer, and passes on whether the engine handled the step.
  int wheel(int message, uintptr_t p1, uintptr_t p2) {
    const int x = static_cast<int>((p1 >> 16) & 0xFFFF), y = static_cast<int>(p1 & 0xFFFF);
    SDK_LOG("debug-webclient-level", 6, "[WebClient] msg type =%d,x=%d,y=%d\n", message, x, y);
    if (!frameView()) return 0;
    // The wheel turns the part of the page under the pointer: the position goes to the engine
    // in the view's own coordinates, as every other pointer position does.
    int wx, wy, ww, wh;
    rect(&wx, &wy, &ww, &wh);
    return WebInput_wheel(widget(), message, x - wx, y - wy, p2);
  }
};

namespace {

void imEditing(void *user, int active) { static_cast<WebViewInput *>(user)->setEditing(active != 0); }
void imCaret(void *user, int x, int y, int, int) { static_cast<WebViewInput *>(user)->caretMoved(x, y); }
// The engine may tell the field's purpose after its focus: a field that turns out to be a
// password field is reported again.
void imPurpose(GObject *, GParamSpec *, gpointer user) {
  auto *in = static_cast<WebViewInput *>(user);
  // Without this test a purpose change outside editing would post another 0 to the input-method
  // window.
  if (in->editing) in->reportEditing();
}

}  // namespace

extern "C" {

WebViewInput *WebViewInput_create(const WebViewInputHost *host) {
  auto *in = new WebViewInput;
  if (host) in->host = *host;
  // The key view gets a pointer into this struct, so the host must be copied in first.
  in->keys = WebKeyView_create(&in->host.keys);
  WebInputMethodHooks hooks{in, imEditing, imCaret};
  in->im = WebInput_newInputMethod(&hooks);
  if (in->im) g_signal_connect(in->im, "notify::input-purpose", G_CALLBACK(imPurpose), in);
  // The widget may not exist yet; WebViewInput_widgetChanged attaches the context later.
  if (GtkWidget *w = in->widget(); w && WEBKIT_IS_WEB_VIEW(w))
    webkit_web_view_set_input_method_context(WEBKIT_WEB_VIEW(w), in->im);
  return in;
}

void WebViewInput_destroy(WebViewInput *input) {
  if (!input) return;
  // Ends the editing first, while the context and the host callbacks it uses are still there.
  if (input->editing) input->setEditing(false);
  if (GtkWidget *w = input->widget(); w && WEBKIT_IS_WEB_VIEW(w) &&
                                      webkit_web_view_get_input_method_context(WEBKIT_WEB_VIEW(w)) == input->im)
    webkit_web_view_set_input_method_context(WEBKIT_WEB_VIEW(w), nullptr);
  // Disconnected before the reference is dropped, so that a purpose change can no longer reach the
  // deleted struct.
  g_signal_handlers_disconnect_by_data(input->im, input);
  g_object_unref(input->im);
  WebKeyView_destroy(input->keys);
  delete input;
}

// Called once the host already returns the new widget: the same context moves from the previous
// widget to the current one. Either may be null.
void WebViewInput_widgetChanged(WebViewInput *input, GtkWidget *previous) {
  if (!input) return;
  if (input->editing) input->setEditing(false);
  // Detaches only if the old widget still uses this context, so a context set by someone else
  // stays.
  if (previous && WEBKIT_IS_WEB_VIEW(previous) &&
      webkit_web_view_get_input_method_context(WEBKIT_WEB_VIEW(previous)) == input->im)
    webkit_web_view_set_input_method_context(WEBKIT_WEB_VIEW(previous), nullptr);
  if (GtkWidget *w = input->widget(); w && WEBKIT_IS_WEB_VIEW(w))
    webkit_web_view_set_input_method_context(WEBKIT_WEB_VIEW(w), input->im);
}

// These ranges must match the cases in WebViewInput_message, which answers 1 and does nothing for
// other messages.
int WebViewInput_handles(int m) {
  return (m >= 0x1801 && m <= 0x1803) || m == 0x8005 || m == 0x8006 || (m >= 0x1810 && m <= 0x1814) ||
         (m >= 0x1820 && m <= 0x1823) || (m >= 0x1830 && m <= 0x1833) || m == 0x801B || m == 0x801E;
}

int WebViewInput_message(WebViewInput *in, int message, uintptr_t p1, uintptr_t p2, int *forward) {
  // Forwarding is the default; of the handlers here, only a pointer outside the view turns it off.
  if (forward) *forward = 1;
  if (!in) return 1;
  const int key = static_cast<int>(static_cast<intptr_t>(p1));
  switch (message) {
    case 0x1802: return WebKey_result(WebKeyView_keyDown(in->keys, key, p2));
    case 0x1801: return WebKey_result(WebKeyView_keyUp(in->keys, key, p2));
    case 0x1803:
    case 0x8005: return WebKey_result(WebKeyView_keyPress(in->keys, key, p2));
    case 0x8006: return WebKey_result(WebKeyView_systemEvent(in->keys, key, p2));
    // p1 is the address of zero-terminated UTF-16 text, and a nonzero p2 marks it as composition.
    // The message counts as done even if the text is rejected.
    case 0x801B: WebInput_text(in->im, reinterpret_cast<const uint16_t *>(p1), p2 != 0); return 1;
    case 0x801E: WebInput_character(in->im, static_cast<uint16_t>(p1)); return 1;
    default: break;
  }
  if (message >= 0x1810 && message <= 0x1814) return in->pointer(message, p1, p2, forward);
  if (message >= 0x1820 && message <= 0x1823) return in->wheel(message, p1, p2);
  if (message >= 0x1830 && message <= 0x1833) {
    // When the host reports an event frame, touches are not sent to the engine; the result is 1
    // either way.
    const bool eventFrame = in->host.keys.isEventFrame && in->host.keys.isEventFrame(in->user());
    if (!eventFrame && p1) WebInput_touch(in->widget(), message, reinterpret_cast<const uint32_t *>(p1));
    return 1;
  }
  return 1;
}

WebKeyView *WebViewInput_keys(WebViewInput *input) { return input ? input->keys : nullptr; }
WebKitInputMethodContext *WebViewInput_inputMethod(WebViewInput *input) { return input ? input->im : nullptr; }

// Returns the packed caret with its pending mark. Clearing resets only the mark, after it was
// read, so the position can still be fetched again.
uint32_t WebViewInput_caret(WebViewInput *input, int *pending, int clear) {
  if (!input) {
    if (pending) *pending = 0;
    return 0;
  }
  if (pending) *pending = input->caretPending ? 1 : 0;
  if (clear) input->caretPending = false;
  return input->caret;
}

int WebViewInput_editing(const WebViewInput *input) { return input && input->editing ? 1 : 0; }

}  // extern "C"
