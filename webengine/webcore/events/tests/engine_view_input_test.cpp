// The input messages of a view as its message procedure hands them over: keys, pointer
// positions on the screen, input-method text and the reports to the input-method window.
#include "engine_fixture.h"
#include "web_view_input.h"

#include <vector>

namespace {

using enginetest::EngineTest;

// Feeds raw message numbers to a view's input object and checks both the direct answer and what a
// real page or the input-method window gets from it. The fixture builds the object from host
// callbacks that lead back to itself: they give out its page and server, a fixed window rectangle
// and a recorder for posted messages. Each test loads a configuration and a page, then calls
// send(). Effects inside the page arrive later, so the tests spin the main context until script
// results or posted_ show them.
struct Posted {
  uintptr_t target;
  int message;
  uintptr_t p1, p2;
};

// The view's window at (100, 50), 640x480; the input-method window is a token.
constexpr uintptr_t kImWindow = 0x5000;

class EngineViewInput : public EngineTest {
 protected:
  // When the base set-up skips or fails, input_ stays null. GoogleTest runs TearDown even then, so
  // WebViewInput_destroy gets that null.
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WebViewInputHost host{};
    // This one pointer reaches the outer callbacks as well as the key ones, so all of them cast it
    // back to the fixture.
    host.keys.user = this;
    host.keys.server = [](void *u) { return static_cast<EngineViewInput *>(u)->server(); };
    host.keys.pageId = [](void *u) { return static_cast<EngineViewInput *>(u)->pageId(); };
    // Read at each call, so a test can switch eventFrame_ after the input object exists.
    host.keys.isEventFrame = [](void *u) { return static_cast<EngineViewInput *>(u)->eventFrame_ ? 1 : 0; };
    host.widget = [](void *u) { return GTK_WIDGET(static_cast<EngineViewInput *>(u)->view_); };
    host.inputMethodWindow = [](void *) { return kImWindow; };
    host.windowRect = [](void *, int *x, int *y, int *w, int *h) {
      *x = 100;
      *y = 50;
      *w = 640;
      *h = 480;
    };
    // Records the message in place of delivering it. The target is kept as a number and never
    // dereferenced, which lets a token such as kImWindow or 0 stand for a window.
    host.post = [](void *u, GfxWindow *target, int message, uintptr_t p1, uintptr_t p2) {
      static_cast<EngineViewInput *>(u)->posted_.push_back({reinterpret_cast<uintptr_t>(target), message, p1, p2});
    };
    input_ = WebViewInput_create(&host);
  }
  // The input object goes first, because its callbacks reach into the view and server of the base
  // fixture.
  void TearDown() override {
    WebViewInput_destroy(input_);
    EngineTest::TearDown();
  }
  int send(int message, uintptr_t p1, uintptr_t p2, int *forward = nullptr) {
    return WebViewInput_message(input_, message, p1, p2, forward);
  }
  // Packs x into the upper 16 bits and y into the lower: at(740, 530) is 0x02E40212. Nothing is
  // masked, so both must lie in 0 to 65535 or y would spill into x.
  static uintptr_t at(int x, int y) { return (static_cast<uintptr_t>(x) << 16) | static_cast<uintptr_t>(y); }
  // Searches everything posted since the test began and ignores p2. A match says that the message
  // was posted at some time, not that it was the latest.
  bool sawPosted(uintptr_t target, int message, uintptr_t p1) {
    for (const auto &p : posted_)
      if (p.target == target && p.message == message && p.p1 == p1) return true;
    return false;
  }

  WebViewInput *input_ = nullptr;
  bool eventFrame_ = false;
  std::vector<Posted> posted_;
};

TEST_F(EngineViewInput, PointerPositionsAreScreenPositionsInsideTheWindow) {
  loadConfig("");
  load("<body style='margin:0'><script>var clicks = [];"
       "document.addEventListener('click', function(e) { clicks.push(e.clientX + ',' + e.clientY); });"
       "</script></body>");
  // Starts at a value that is neither answer, so the 0 below proves that the call wrote it.
  int forward = -1;
  EXPECT_EQ(send(0x1813, at(99, 100), 0x100, &forward), 1);  // left of the window
  EXPECT_EQ(forward, 0);
  // The window covers y from 50 to 50 + 480 = 530, so 531 is the first row outside.
  EXPECT_EQ(send(0x1813, at(200, 531), 0x100, &forward), 1);  // below it
  EXPECT_EQ(forward, 0);
  EXPECT_EQ(send(0x1813, at(0, 0), 0, &forward), 1);
  // Inside, edges included; a button-down without a flags word makes no event yet answers 0.
  EXPECT_EQ(send(0x1813, at(740, 530), 0, &forward), 0);
  EXPECT_EQ(forward, 1);
  // Screen (150, 100) less the window's origin (100, 50) is (50, 50) in the page. The exact match
  // on "50,50" also proves that none of the earlier messages made a click.
  EXPECT_EQ(send(0x1813, at(150, 100), 0x100), 0);
  EXPECT_EQ(send(0x1812, at(150, 100), 0x100), 0);
  ASSERT_TRUE(spinUntil([&] { return js("clicks.join(' ')") == "50,50"; }, 10000)) << js("clicks.join(' ')");
}

TEST_F(EngineViewInput, KeysAndSystemEventsAnswerTwoOrOne) {
  loadConfig("");
  load("<body><script>document.onkeydown = function(e) { return e.keyCode == 2305 ? 0 : 1; };"
       "document.onsystemevent = function(e) { return e.keyCode == 5974 ? 0 : 1; };</script></body>");
  EXPECT_EQ(send(0x1802, 0x901, 0), WEBKEY_CONSUMED);
  // The keydown handler would return 0 for this code too, so a passed answer shows that 0x1801
  // does not end in that handler.
  EXPECT_EQ(send(0x1801, 0x901, 0), WEBKEY_PASSED);
  EXPECT_EQ(send(0x1802, 0x902, 0), WEBKEY_PASSED);
  EXPECT_EQ(send(0x8006, 5974, 0), WEBKEY_CONSUMED);
  EXPECT_EQ(send(0x8006, 5975, 1), WEBKEY_PASSED);
  // Touch in the event frame is ignored and still answers 1.
  eventFrame_ = true;
  const uint32_t record[11] = {1, (10u << 16) | 10, 0, 0, 0, 0, 32};
  EXPECT_EQ(send(0x1830, reinterpret_cast<uintptr_t>(record), 0), 1);
}

TEST_F(EngineViewInput, InputMethodTextAndTheReportsToTheInputMethodWindow) {
  loadConfig("");
  load("<body><input id=f><script>var f = document.getElementById('f');</script></body>");
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  GdkEvent *focus = gdk_event_new(GDK_FOCUS_CHANGE);
  // gdk_event_free drops the event's reference to its window, so the event needs one of its own
  // here.
  focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view_))));
  focus->focus_change.in = TRUE;
  gtk_widget_send_focus_change(GTK_WIDGET(view_), focus);
  gdk_event_free(focus);
  js("f.focus()");
  // An element's focus counts only once the widget itself has the keyboard focus, hence the
  // hand-made focus event before this wait.
  ASSERT_TRUE(spinUntil([&] { return WebViewInput_editing(input_) == 1; }, 10000));
  EXPECT_TRUE(sawPosted(kImWindow, WEBINPUT_MSG_EDITING, 1));

  // 16-bit units ended by a zero; the message carries the array's address, while 0x801E below
  // carries a single character by value.
  const uint16_t text[] = {'T', 'V', 0};
  EXPECT_EQ(send(0x801B, reinterpret_cast<uintptr_t>(text), 0), 1);
  EXPECT_EQ(send(0x801E, '!', 0), 1);
  ASSERT_TRUE(spinUntil([&] { return js("f.value") == "TV!"; }, 10000)) << js("f.value");
  // The caret went to the input-method window on the screen, right of the window's left edge.
  ASSERT_TRUE(spinUntil([&] {
    for (const auto &p : posted_)
      if (p.target == kImWindow && p.message == WEBINPUT_MSG_CARET && p.p1 >= 100 && p.p2 >= 50) return true;
    return false;
  }, 10000));
  int pending = 0;
  // No main-loop turn separates the two reads, so pending falls from 1 to 0 through the calls
  // themselves and not through a new report.
  const uint32_t caret = WebViewInput_caret(input_, &pending, 1);
  EXPECT_EQ(pending, 1);
  EXPECT_GE(caret >> 16, 100u);
  WebViewInput_caret(input_, &pending, 0);
  EXPECT_EQ(pending, 0);

  js("f.blur()");
  ASSERT_TRUE(spinUntil([&] { return WebViewInput_editing(input_) == 0; }, 10000));
  EXPECT_TRUE(sawPosted(kImWindow, WEBINPUT_MSG_EDITING, 0));
  // The end of editing is announced twice: to the input-method window, and as a system event to
  // target 0.
  EXPECT_TRUE(sawPosted(0, 0x8006, WEBINPUT_SYSTEM_EDIT_END));
}

// A password field is reported to the input-method window as status 2, a text field as 1.
TEST_F(EngineViewInput, APasswordFieldIsReportedAsStatusTwo) {
  loadConfig("");
  load("<body><input id=f><input id=p type=password><script>var f = document.getElementById('f'), "
       "p = document.getElementById('p');</script></body>");
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  GdkEvent *focus = gdk_event_new(GDK_FOCUS_CHANGE);
  focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view_))));
  focus->focus_change.in = TRUE;
  gtk_widget_send_focus_change(GTK_WIDGET(view_), focus);
  gdk_event_free(focus);
  js("p.focus()");
  ASSERT_TRUE(spinUntil([&] { return sawPosted(kImWindow, WEBINPUT_MSG_EDITING, 2); }, 10000));
  // Must come before f.focus(), since posted_ keeps its entries and the text field adds this very
  // status.
  EXPECT_FALSE(sawPosted(kImWindow, WEBINPUT_MSG_EDITING, 1));
  js("p.blur()");
  // Waits for the password field's editing to end, so that the status 1 below belongs to the text
  // field.
  ASSERT_TRUE(spinUntil([&] { return WebViewInput_editing(input_) == 0; }, 10000));
  js("f.focus()");
  ASSERT_TRUE(spinUntil([&] { return sawPosted(kImWindow, WEBINPUT_MSG_EDITING, 1); }, 10000));
}

}  // namespace
