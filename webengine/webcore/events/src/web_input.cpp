// Pointer, wheel and touch messages as the engine's GDK events, and the view's input-method
// context through which text from the box's input method reaches pages.
#include "web_input.h"

#include "sdk_print.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

namespace {

// A drag runs from a button-down to the next button-up, across views.
std::atomic<bool> gDragging{false};

// Milliseconds on a clock that never steps back, cut to the 32 bits GDK events carry, so the value
// wraps to 0 after about 49.7 days.
guint32 eventTime() {
  using namespace std::chrono;
  return static_cast<guint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The seat owns the device it returns, so nobody unreferences it here. A display without a seat
// gives null, and newEvent then leaves the device unset.
GdkDevice *pointerDevice(GtkWidget *widget) {
  GdkSeat *seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// A GDK event for the view's window with the pointer device; null without a realised view.
GdkEvent *newEvent(GtkWidget *view, GdkEventType type) {
  GdkWindow *window = view ? gtk_widget_get_window(view) : nullptr;
  if (!window) return nullptr;
  GdkEvent *event = gdk_event_new(type);
  // gdk_event_free drops a reference on the window, so the event must hold one of its own.
  event->any.window = GDK_WINDOW(g_object_ref(window));
  event->any.send_event = TRUE;
  if (GdkDevice *device = pointerDevice(view)) gdk_event_set_device(event, device);
  return event;
}

// Turns a button number into the state bit for "this button is held"; 0 and unknown numbers add no
// bit.
unsigned buttonMask(int button) {
  switch (button) {
    case 1: return GDK_BUTTON1_MASK;
    case 2: return GDK_BUTTON2_MASK;
    case 3: return GDK_BUTTON3_MASK;
    default: return 0;
  }
}

// Takes ownership of the event: it is freed here, so a caller must not touch it afterwards. The
// result is 1 when the widget handled the event.
int deliver(GtkWidget *view, GdkEvent *event) {
  const gboolean handled = gtk_widget_event(view, event);
  gdk_event_free(event);
  return handled ? 1 : 0;
}

}  // namespace

extern "C" {

// The button sits in a three-bit field of the flags. Anything but exactly one of the three known
// values gives 0, which WebInput_pointer treats as button 1 for presses and releases.
int WebInput_pointerButton(uintptr_t flags) {
  switch (flags & 0x700u) {
    case WEBINPUT_LEFT: return 1;
    case WEBINPUT_MIDDLE: return 2;
    case WEBINPUT_RIGHT: return 3;
    default: return 0;
  }
}

// Each modifier owns two bits and either one is enough: 0x10000000, 0x20000000 or both give
// GDK_SHIFT_MASK once.
unsigned WebInput_modifiers(uintptr_t flags) {
  unsigned m = 0;
  if (flags & 0x30000000u) m |= GDK_SHIFT_MASK;
  if (flags & 0x0C000000u) m |= GDK_CONTROL_MASK;
  if (flags & 0x03000000u) m |= GDK_MOD1_MASK;
  if (flags & 0xC0000000u) m |= GDK_META_MASK;
  return m;
}

// A typed character wins over the key code. Without one, the code is looked up in the table and
// then in the letter and digit ranges; 0 means the key has no engine equivalent and WebInput_key
// sends nothing.
unsigned WebInput_keyval(int code, int ch) {
  if (ch > 0) return gdk_unicode_to_keyval(static_cast<guint32>(ch));
  // The keys whose default the engine does: editing keys and OK.
  static constexpr struct {
    int code;
    unsigned keyval;
  } kKeys[] = {
      {8, GDK_KEY_BackSpace}, {9, GDK_KEY_Tab},        {13, GDK_KEY_Return}, {27, GDK_KEY_Escape},
      {32, GDK_KEY_space},    {33, GDK_KEY_Page_Up},   {34, GDK_KEY_Page_Down}, {35, GDK_KEY_End},
      {36, GDK_KEY_Home},     {37, GDK_KEY_Left},      {38, GDK_KEY_Up},     {39, GDK_KEY_Right},
      {40, GDK_KEY_Down},     {41, GDK_KEY_Return},    {45, GDK_KEY_Insert}, {46, GDK_KEY_Delete},
  };
  for (const auto &k : kKeys)
    if (k.code == code) return k.keyval;
  // Letters give the lower-case keyval, with Shift left to the event state: code 67 ('C') becomes
  // GDK_KEY_a + 2, which is GDK_KEY_c.
  if (code >= 'A' && code <= 'Z') return GDK_KEY_a + static_cast<unsigned>(code - 'A');
  if (code >= '0' && code <= '9') return GDK_KEY_0 + static_cast<unsigned>(code - '0');
  return 0;
}

// Sends a full press and release for one call. The result 1 says both events went to the widget,
// not that the page used them; 0 means no keyval or no realised view.
int WebInput_key(GtkWidget *view, int code, int ch, uintptr_t flags) {
  const unsigned keyval = WebInput_keyval(code, ch);
  GdkWindow *window = view ? gtk_widget_get_window(view) : nullptr;
  if (!keyval || !window) return 0;
  GdkDisplay *display = gtk_widget_get_display(view);
  GdkSeat *seat = gdk_display_get_default_seat(display);
  GdkDevice *keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  guint16 hardware = 0;
  GdkKeymapKey *keys = nullptr;
  gint n = 0;
  // Finds a hardware keycode that produces the keyval on the current layout. A character the
  // layout lacks keeps keycode 0 and is still sent. The array belongs to the caller, hence the
  // g_free.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0)
    hardware = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  // A typed character carries its own case: Shift is not added to it again.
  const unsigned state = WebInput_modifiers(flags) & (ch > 0 ? ~static_cast<unsigned>(GDK_SHIFT_MASK) : ~0u);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent *event = gdk_event_new(type);
    // The event is freed in each round, and that releases one window reference, so every round
    // takes a new one.
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = eventTime();
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = hardware;
    gchar *text = ch > 0 ? g_ucs4_to_utf8(reinterpret_cast<const gunichar *>(&ch), 1, nullptr, nullptr, nullptr) : nullptr;
    // The event owns this string and frees it with g_free, so even the empty case needs a heap
    // copy. A character that cannot be converted also ends up as the empty string.
    event->key.string = text ? text : g_strdup("");
    event->key.length = static_cast<gint>(std::strlen(event->key.string));
    if (keyboard) gdk_event_set_device(event, keyboard);
    gtk_widget_event(view, event);
    gdk_event_free(event);
  }
  return 1;
}

// Takes view coordinates. The result is 1 when an event was delivered, whatever the widget
// answered, and 0 when the message makes no event or the view has no window.
int WebInput_pointer(GtkWidget *view, int message, int x, int y, uintptr_t flags) {
  int button = WebInput_pointerButton(flags);
  const unsigned mods = WebInput_modifiers(flags);
  GdkEventType type;
  switch (message) {
    case 0x1813:
      // A press, release or double press without flags is dropped before it can change the drag
      // state.
      if (!flags) return 0;
      type = GDK_BUTTON_PRESS;
      // The drag flag is shared by all views, so a motion that reaches another view still counts
      // as part of the drag.
      gDragging = true;
      break;
    case 0x1812:
      if (!flags) return 0;
      type = GDK_BUTTON_RELEASE;
      gDragging = false;
      break;
    case 0x1814:
      if (!flags) return 0;
      type = GDK_2BUTTON_PRESS;
      break;
    case 0x1810:
      type = GDK_MOTION_NOTIFY;
      // Motion during a drag is reported with button 1 held, whatever button the flags name;
      // without a drag the flags decide.
      if (gDragging) {
        SDK_LOG("debug-webkit-level", 6, "[webkit] Mpwebview set the drag button\n");
        button = 1;
      }
      break;
    default:
      return 0;  // hover and anything else: no engine event
  }
  GdkEvent *event = newEvent(view, type);
  if (!event) return 0;
  if (type == GDK_MOTION_NOTIFY) {
    event->motion.x = x;
    event->motion.y = y;
    event->motion.x_root = x;
    event->motion.y_root = y;
    event->motion.state = mods | buttonMask(button);
    event->motion.time = eventTime();
  } else {
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = x;
    event->button.y_root = y;
    // GDK's state describes the moment before the event, so a press carries only modifiers while a
    // release also has its button bit. A release with Shift and no known button gives button 1 and
    // GDK_SHIFT_MASK | GDK_BUTTON1_MASK.
    event->button.button = static_cast<guint>(button ? button : 1);
    // A release reports the button that was down.
    event->button.state = mods | (type == GDK_BUTTON_RELEASE ? buttonMask(button ? button : 1) : 0);
    event->button.time = eventTime();
  }
  deliver(view, event);
  return 1;
}

// Each message is one discrete scroll step in a fixed direction. Unlike WebInput_pointer, the
// result tells whether the widget handled the event.
int WebInput_wheel(GtkWidget *view, int message, int x, int y, uintptr_t flags) {
  GdkScrollDirection direction;
  switch (message) {
    case 0x1820: direction = GDK_SCROLL_RIGHT; break;
    case 0x1821: direction = GDK_SCROLL_UP; break;
    case 0x1822: direction = GDK_SCROLL_LEFT; break;
    case 0x1823: direction = GDK_SCROLL_DOWN; break;
    default: return 0;
  }
  GdkEvent *event = newEvent(view, GDK_SCROLL);
  if (!event) return 0;
  event->scroll.x = x;
  event->scroll.y = y;
  event->scroll.x_root = x;
  event->scroll.y_root = y;
  event->scroll.direction = direction;
  event->scroll.state = WebInput_modifiers(flags);
  event->scroll.time = eventTime();
  return deliver(view, event);
}

// The record holds the count in word 0, positions in words 1 to 5 and state codes in words 6 to
// 10. A position keeps x in the high half and y in the low half: 0x00640032 is x 100, y 50.
// Entries of points past the returned count are left untouched.
int WebInput_parseTouch(const uint32_t record[11], WebTouchPoint points[5]) {
  if (!record || !points) return 0;
  // The comparison is unsigned and comes before the cast, so a huge count becomes 5 and not a
  // negative number; this keeps reads within the 11 words.
  const int count = record[0] > 5 ? 5 : static_cast<int>(record[0]);
  int previous = WEBINPUT_TOUCH_RELEASED;
  for (int i = 0; i < count; ++i) {
    const int code = static_cast<int>(record[6 + i]);
    // A code outside the known range takes the state of the point before it in the same record.
    // For the first point that is released, so codes {moved, unknown} give moved for both points.
    const int state = code >= WEBINPUT_TOUCH_PRESSED && code <= WEBINPUT_TOUCH_STATIONARY ? code : previous;
    points[i] = WebTouchPoint{i, state, static_cast<int>(record[1 + i] >> 16), static_cast<int>(record[1 + i] & 0xFFFF)};
    previous = state;
  }
  return count;
}

// Sends one GDK touch event per point and returns how many went out. A null record parses to 0
// points and sends nothing.
int WebInput_touch(GtkWidget *view, int message, const uint32_t record[11]) {
  if (message < 0x1830 || message > 0x1833) return 0;
  WebTouchPoint points[5];
  const int n = WebInput_parseTouch(record, points);
  SDK_LOG("debug-webclient-level", 5, "[WEB] touch event m_type:%d\n", message - 0x1830);
  int sent = 0;
  for (int i = 0; i < n; ++i) {
    GdkEventType type;
    // A cancel message ends every point in the record, even stationary ones, without looking at
    // their states.
    if (message == 0x1833) {
      type = GDK_TOUCH_CANCEL;
    } else {
      switch (points[i].state) {
        case WEBINPUT_TOUCH_PRESSED: type = GDK_TOUCH_BEGIN; break;
        case WEBINPUT_TOUCH_RELEASED: type = GDK_TOUCH_END; break;
        case WEBINPUT_TOUCH_MOVED: type = GDK_TOUCH_UPDATE; break;
        default: continue;  // a stationary point sends nothing
      }
    }
    GdkEvent *event = newEvent(view, type);
    // The view has no window, so the remaining points could not be sent either.
    if (!event) break;
    // A touch sequence is an opaque non-null token per point.
    event->touch.sequence = reinterpret_cast<GdkEventSequence *>(static_cast<uintptr_t>(points[i].id + 1));
    event->touch.x = points[i].x;
    event->touch.y = points[i].y;
    event->touch.x_root = points[i].x;
    event->touch.y_root = points[i].y;
    // Only the first point may stand in for the mouse pointer; the others are pure touches.
    event->touch.emulating_pointer = i == 0;
    event->touch.time = eventTime();
    deliver(view, event);
    ++sent;
  }
  return sent;
}

}  // extern "C"

// ---- The input-method context ----

G_BEGIN_DECLS
#define TAVRIX_TYPE_INPUT_METHOD (tavrix_input_method_get_type())
G_DECLARE_FINAL_TYPE(TavrixInputMethod, tavrix_input_method, TAVRIX, INPUT_METHOD, WebKitInputMethodContext)
G_END_DECLS

struct _TavrixInputMethod {
  // The parent instance must stay the first member, since GObject casts between the two types by
  // address.
  WebKitInputMethodContext parent;
  // A copy of the caller's callbacks, each of which may be null; hooks.user is handed back in
  // every call.
  WebInputMethodHooks hooks;
  std::string *preedit;  // the composition, empty when none
  // The state last told to the editing hook, so that repeated focus signals are not reported
  // twice.
  gboolean editing;
};

G_DEFINE_TYPE(TavrixInputMethod, tavrix_input_method, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

namespace {

// The engine calls this to draw the composition. The text and the underline list pass to the
// caller, and any out pointer may be null.
void getPreedit(WebKitInputMethodContext *context, gchar **text, GList **underlines, guint *cursor) {
  auto *self = TAVRIX_INPUT_METHOD(context);
  const std::string &p = *self->preedit;
  // Lengths and the cursor count characters, not bytes: "é" takes two bytes in UTF-8 but counts as
  // 1. The cursor always stands at the end of the composition.
  const auto chars = static_cast<guint>(g_utf8_strlen(p.c_str(), -1));
  if (text) *text = g_strdup(p.c_str());
  if (underlines) {
    *underlines = nullptr;
    if (chars) {
      WebKitInputMethodUnderline *u = webkit_input_method_underline_new(0, chars);
      GdkRGBA grey{0xDD / 255.0, 0xDD / 255.0, 0xDD / 255.0, 1.0};
      webkit_input_method_underline_set_color(u, &grey);
      *underlines = g_list_append(nullptr, u);
    }
  }
  if (cursor) *cursor = chars;
}

void setEditing(TavrixInputMethod *self, gboolean active) {
  if (self->editing == active) return;
  // Stored before the hook runs, so a hook that asks WebInput_isEditing gets the new state.
  self->editing = active;
  if (self->hooks.editing) self->hooks.editing(self->hooks.user, active ? 1 : 0);
}

void focusIn(WebKitInputMethodContext *context) { setEditing(TAVRIX_INPUT_METHOD(context), TRUE); }

void focusOut(WebKitInputMethodContext *context) {
  auto *self = TAVRIX_INPUT_METHOD(context);
  // The composition is dropped without signals, before the hook hears that editing ended.
  self->preedit->clear();
  setEditing(self, FALSE);
}

void cursorArea(WebKitInputMethodContext *context, int x, int y, int width, int height) {
  auto *self = TAVRIX_INPUT_METHOD(context);
  if (self->hooks.caret) self->hooks.caret(self->hooks.user, x, y, width, height);
}

// With the composition empty again, the next composing text counts as a new start in
// WebInput_text.
void resetContext(WebKitInputMethodContext *context) { TAVRIX_INPUT_METHOD(context)->preedit->clear(); }

// FALSE leaves each key to the engine's own handling; input-method text arrives through
// WebInput_text instead.
gboolean filterKey(WebKitInputMethodContext *, GdkEventKey *) { return FALSE; }

void finalizeObject(GObject *object) {
  // Frees the string made in tavrix_input_method_init. The parent's finalize must come last
  // because it completes the teardown of the object.
  delete TAVRIX_INPUT_METHOD(object)->preedit;
  G_OBJECT_CLASS(tavrix_input_method_parent_class)->finalize(object);
}

}  // namespace

static void tavrix_input_method_class_init(TavrixInputMethodClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = finalizeObject;
  auto *im = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(klass);
  im->get_preedit = getPreedit;
  im->filter_key_event = filterKey;
  im->notify_focus_in = focusIn;
  im->notify_focus_out = focusOut;
  im->notify_cursor_area = cursorArea;
  im->reset = resetContext;
}

static void tavrix_input_method_init(TavrixInputMethod *self) {
  self->hooks = WebInputMethodHooks{};
  // GObject allocates the instance as zeroed memory and runs no C++ constructors, so the string is
  // created by hand and held by pointer.
  self->preedit = new std::string;
  self->editing = FALSE;
}

extern "C" {

// The hooks are copied, so the caller's struct may be a local; what hooks.user points to must
// outlive the calls. The caller owns the returned reference.
WebKitInputMethodContext *WebInput_newInputMethod(const WebInputMethodHooks *hooks) {
  auto *self = TAVRIX_INPUT_METHOD(g_object_new(TAVRIX_TYPE_INPUT_METHOD, nullptr));
  if (hooks) self->hooks = *hooks;
  return WEBKIT_INPUT_METHOD_CONTEXT(self);
}

// Takes zero-terminated UTF-16. Null arguments, a foreign context or invalid UTF-16, such as a
// lone surrogate, give -1 before the composition is changed.
int WebInput_text(WebKitInputMethodContext *context, const uint16_t *text, int composing) {
  if (!context || !TAVRIX_IS_INPUT_METHOD(context) || !text) return -1;
  glong n = 0;
  while (text[n]) ++n;
  GError *error = nullptr;
  gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(text), n, nullptr, nullptr, &error);
  if (!utf8) {
    g_clear_error(&error);
    return -1;
  }
  SDK_LOG("debug-webkit-level", 5, "[webkit] recv a string for input %s\n", utf8);
  auto *self = TAVRIX_INPUT_METHOD(context);
  if (composing) {
    const bool started = self->preedit->empty();
    *self->preedit = utf8;
    // Composing "a", then "ab", then committing "ab" emits started, changed, changed, and then
    // changed, finished, committed.
    if (started) g_signal_emit_by_name(context, "preedit-started");
    g_signal_emit_by_name(context, "preedit-changed");
  } else {
    const bool hadPreedit = !self->preedit->empty();
    // Cleared before the signals, because the engine reads the composition back through getPreedit
    // when it hears preedit-changed and must find it empty.
    self->preedit->clear();
    if (hadPreedit) {
      g_signal_emit_by_name(context, "preedit-changed");
      g_signal_emit_by_name(context, "preedit-finished");
    }
    g_signal_emit_by_name(context, "committed", utf8);
  }
  g_free(utf8);
  return 0;
}

// Commits a single UTF-16 unit, ending any composition. Half of a surrogate pair does not convert
// alone and gives -1.
int WebInput_character(WebKitInputMethodContext *context, uint16_t unit) {
  const uint16_t text[2] = {unit, 0};
  return WebInput_text(context, text, 0);
}

int WebInput_isEditing(WebKitInputMethodContext *context) {
  return context && TAVRIX_IS_INPUT_METHOD(context) && TAVRIX_INPUT_METHOD(context)->editing ? 1 : 0;
}

}  // extern "C"
