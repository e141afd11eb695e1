// Pointer, wheel, touch records and input-method text reaching a real page.
#include "engine_fixture.h"
#include "web_input.h"

namespace {

using enginetest::EngineTest;

TEST(WebInputWords, ButtonsModifiersAndTouchRecords) {
  const struct {
    uintptr_t flags;
    int button;
  } buttons[] = {{0x100, 1}, {0x200, 2}, {0x400, 3}, {0x300, 0}, {0x700, 0}, {0, 0}, {0x10000100, 1}, {0x800, 0}};
  for (const auto &b : buttons) EXPECT_EQ(WebInput_pointerButton(b.flags), b.button) << std::hex << b.flags;
  EXPECT_EQ(WebInput_modifiers(0x20000000 | 0x04000000), unsigned(GDK_SHIFT_MASK | GDK_CONTROL_MASK));
  EXPECT_EQ(WebInput_modifiers(0x02000000 | 0x40000000), unsigned(GDK_MOD1_MASK | GDK_META_MASK));

  // Count, five positions, five states; an unknown state repeats the previous point's.
  const uint32_t record[11] = {4, (10u << 16) | 20, (30u << 16) | 40, (50u << 16) | 60, (70u << 16) | 80, 0,
                               34, 99, 32, 7, 35};
  WebTouchPoint p[5];
  ASSERT_EQ(WebInput_parseTouch(record, p), 4);
  EXPECT_EQ(p[0].state, WEBINPUT_TOUCH_MOVED);
  EXPECT_EQ(p[1].state, WEBINPUT_TOUCH_MOVED);
  EXPECT_EQ(p[2].state, WEBINPUT_TOUCH_PRESSED);
  EXPECT_EQ(p[3].state, WEBINPUT_TOUCH_PRESSED);
  EXPECT_EQ(p[1].x, 30);
  EXPECT_EQ(p[1].y, 40);
  EXPECT_EQ(p[3].id, 3);
  const uint32_t first[11] = {1, (1u << 16) | 2, 0, 0, 0, 0, 0};
  ASSERT_EQ(WebInput_parseTouch(first, p), 1);
  EXPECT_EQ(p[0].state, WEBINPUT_TOUCH_RELEASED);
  const uint32_t many[11] = {9};
  EXPECT_EQ(WebInput_parseTouch(many, p), 5);
  const uint32_t none[11] = {0};
  EXPECT_EQ(WebInput_parseTouch(none, p), 0);
}

class EngineInput : public EngineTest {
 protected:
  GtkWidget *widget() { return GTK_WIDGET(view_); }
  // Waits until the page's expression reads `expected`.
  bool pageReads(const std::string &expression, const std::string &expected) {
    std::string last;
    const bool ok = spinUntil([&] { return (last = js(expression)) == expected; }, 10000);
    if (!ok) ADD_FAILURE() << expression << " reads " << last << ", not " << expected;
    return ok;
  }
};

TEST_F(EngineInput, ClicksDoubleClicksAndDrags) {
  loadConfig("");
  load("<body style='margin:0'><div id=b style='width:200px;height:100px'></div><script>var log = [];"
       "['mousedown', 'mouseup', 'click', 'dblclick'].forEach(function(t) {"
       "  document.getElementById('b').addEventListener(t, function(e) { log.push(t + ':' + e.button + ':' + e.shiftKey); });"
       "});</script></body>");
  // A press or release without a flags word makes no event.
  EXPECT_EQ(WebInput_pointer(widget(), 0x1813, 50, 50, 0), 0);
  EXPECT_EQ(WebInput_pointer(widget(), 0x1811, 50, 50, 0x100), 0);
  EXPECT_EQ(WebInput_pointer(widget(), 0x1810, 50, 50, 0), 1);
  EXPECT_EQ(WebInput_pointer(widget(), 0x1813, 50, 50, 0x100 | 0x10000000), 1);
  EXPECT_EQ(WebInput_pointer(widget(), 0x1812, 50, 50, 0x100 | 0x10000000), 1);
  pageReads("log.join(' ')", "mousedown:0:true mouseup:0:true click:0:true");
  js("log = []");
  WebInput_pointer(widget(), 0x1813, 60, 60, 0x100);
  WebInput_pointer(widget(), 0x1812, 60, 60, 0x100);
  WebInput_pointer(widget(), 0x1814, 60, 60, 0x100);
  WebInput_pointer(widget(), 0x1812, 60, 60, 0x100);
  pageReads("log.indexOf('dblclick:0:false') >= 0", "true");
  // A move during a drag carries the left button.
  js("var buttons = -1; document.addEventListener('mousemove', function(e) { buttons = e.buttons; });");
  WebInput_pointer(widget(), 0x1813, 10, 10, 0x100);
  WebInput_pointer(widget(), 0x1810, 30, 30, 0);
  pageReads("buttons", "1");
  WebInput_pointer(widget(), 0x1812, 30, 30, 0x100);
  WebInput_pointer(widget(), 0x1810, 40, 40, 0);
  pageReads("buttons", "0");
}

TEST_F(EngineInput, WheelScrollsThePage) {
  loadConfig("");
  webkit_settings_set_enable_smooth_scrolling(webkit_web_view_get_settings(view_), FALSE);
  load("<body style='margin:0'><div style='width:4000px;height:4000px'></div></body>");
  // Towards the user: down the page. The engine drops wheel events until the page's first
  // picture is up, which a loaded machine may delay: the first tick is repeated until then.
  EXPECT_EQ(WebInput_wheel(widget(), 0x1823, 100, 100, 0), 1);
  ASSERT_TRUE(spinUntil([&] {
    if (js("scrollY > 0") == "true") return true;
    WebInput_wheel(widget(), 0x1823, 100, 100, 0);
    return false;
  }));
  // Let the ticks still on their way land before the other direction.
  std::string y = js("scrollY");
  for (int still = 0; still < 5;) {
    spinUntil([] { return false; }, 100);
    const std::string now = js("scrollY");
    still = now == y ? still + 1 : 0;
    y = now;
  }
  WebInput_wheel(widget(), 0x1821, 100, 100, 0);
  pageReads("scrollY < " + y, "true");
  WebInput_wheel(widget(), 0x1820, 100, 100, 0);
  pageReads("scrollX > 0", "true");
  EXPECT_EQ(WebInput_wheel(widget(), 0x1824, 100, 100, 0), 0);
}

TEST_F(EngineInput, InputMethodTextCommitsOnceAndComposes) {
  loadConfig("");
  struct Seen {
    int editing = -1;
    int carets = 0;
  } seen;
  WebInputMethodHooks hooks{&seen, [](void *u, int active) { static_cast<Seen *>(u)->editing = active; },
                            [](void *u, int, int, int, int) { ++static_cast<Seen *>(u)->carets; }};
  WebKitInputMethodContext *im = WebInput_newInputMethod(&hooks);
  webkit_web_view_set_input_method_context(view_, im);
  load("<body><input id=f><script>var f = document.getElementById('f'); var inputs = 0, keys = [];"
       "f.addEventListener('input', function() { inputs++; });"
       "f.addEventListener('keydown', function(e) { keys.push(e.keyCode); });</script></body>");
  gtk_widget_grab_focus(widget());
  GdkEvent *focus = gdk_event_new(GDK_FOCUS_CHANGE);
  focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget())));
  focus->focus_change.in = TRUE;
  gtk_widget_send_focus_change(widget(), focus);
  gdk_event_free(focus);
  js("f.focus()");
  ASSERT_TRUE(spinUntil([&] { return seen.editing == 1; }, 10000)) << "the field did not get the editing focus";
  EXPECT_EQ(WebInput_isEditing(im), 1);

  const uint16_t hello[] = {0x4F60, 0x597D, 0};  // two CJK characters
  ASSERT_EQ(WebInput_text(im, hello, 0), 0);
  pageReads("f.value", "\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(js("inputs"), "1");
  // The engine announces input-method text as the "Process" key (229), as desktop browsers
  // do; no key of the text itself reaches keydown.
  EXPECT_EQ(js("keys.every(function(k) { return k == 229; })"), "true");
  ASSERT_EQ(WebInput_character(im, 'x'), 0);
  pageReads("f.value.length", "3");

  // Composing text stays in the field as the composition until it is committed.
  const uint16_t ab[] = {'a', 'b', 0};
  WebInput_text(im, ab, 1);
  pageReads("f.value.slice(3)", "ab");
  const uint16_t abc[] = {'a', 'b', 'c', 0};
  WebInput_text(im, abc, 0);
  pageReads("f.value.slice(3)", "abc");
  EXPECT_GT(seen.carets, 0);

  const uint16_t broken[] = {0xD800, 'a', 0};  // a lone surrogate
  EXPECT_EQ(WebInput_text(im, broken, 0), -1);
  EXPECT_EQ(WebInput_text(nullptr, hello, 0), -1);
  js("f.blur()");
  EXPECT_TRUE(spinUntil([&] { return seen.editing == 0; }, 10000));
  g_object_unref(im);
}

}  // namespace
