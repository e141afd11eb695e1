// The arrow keys moving the focus in a real page: the key rules of a view, the bridge and the
// page scripts' focus module, in the engine under Xvfb (an offscreen view of 640 x 480).
#include "engine_fixture.h"

#include <string>
#include <vector>

namespace {

using enginetest::EngineTest;

// What the frames' settings records carry in these tests.
struct PageSettings {
  int screenWidth = 0, screenHeight = 0;
  bool noScrollScreen = false;
} g_settings;

void settingsOfTheTests(void *, const JsBridgeRequester *, JsBridgeRecord *settings) {
  jsbridge_record_set_number(settings, "screenWidth", g_settings.screenWidth);
  jsbridge_record_set_number(settings, "screenHeight", g_settings.screenHeight);
  jsbridge_record_set_boolean(settings, "noScrollScreen", g_settings.noScrollScreen);
}

constexpr int kLeft = 37, kUp = 38, kRight = 39, kDown = 40;

// Links in absolute places: a(id, x, y, w, h[, extra attributes]).
std::string at(const std::string &tag, const std::string &id, int x, int y, int w, int h,
               const std::string &extra = "href='#'") {
  return "<" + tag + " id='" + id + "' " + extra + " style='position:absolute;display:block;left:" + std::to_string(x) +
         "px;top:" + std::to_string(y) + "px;width:" + std::to_string(w) + "px;height:" + std::to_string(h) +
         "px'>" + id + "</" + tag + ">";
}
std::string page(const std::string &body, const std::string &style = "") {
  return "<html><head><style>body{margin:0;font:16px sans-serif}a,button{padding:0;border:0}" + style + "</style></head><body>" + body +
         "</body></html>";
}

class EngineFocus : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    g_settings = PageSettings{};
    jsbridge_set_settings_provider(settingsOfTheTests, nullptr);
    WebKeyHost host{};
    host.user = this;
    host.server = [](void *u) { return static_cast<EngineFocus *>(u)->server(); };
    host.pageId = [](void *u) { return static_cast<EngineFocus *>(u)->pageId(); };
    host.windowHasFocus = [](void *u) { return static_cast<EngineFocus *>(u)->windowFocus_ ? 1 : 0; };
    keys_ = WebKeyView_create(&host);
  }
  void TearDown() override {
    WebKeyView_destroy(keys_);
    WebKey_setPassNavigationKeys(0);
    WebKey_setCycleFocus(0);
    jsbridge_set_settings_provider(nullptr, nullptr);
    EngineTest::TearDown();
  }
  int press(int key) {
    const int down = WebKey_result(WebKeyView_keyDown(keys_, key, 0));
    WebKeyView_keyUp(keys_, key, 0);
    return down;
  }
  std::string focused() { return js("document.activeElement && document.activeElement.id || ''"); }
  void focus(const std::string &id) { js("document.getElementById('" + id + "').focus(); 0"); }
  std::vector<int> focusRect() {
    int r[4];
    WebKeyView_focusRect(keys_, r);
    return {r[0], r[1], r[2], r[3]};
  }

  WebKeyView *keys_ = nullptr;
  bool windowFocus_ = true;
};

// A row and a column of links: each arrow moves to the neighbour in its direction, the
// focus rectangle is the chosen link's, and the key counts as consumed.
TEST_F(EngineFocus, ArrowsMoveToTheNeighbourInTheirDirection) {
  loadConfig("debug-webcore-level = 7\n");
  load(page(at("a", "a", 10, 10, 100, 40) + at("a", "b", 150, 10, 100, 40) + at("a", "c", 290, 10, 100, 40) +
            at("a", "d", 150, 100, 100, 40)));
  focus("a");
  EXPECT_EQ(press(kRight), WEBKEY_CONSUMED);
  EXPECT_EQ(focused(), "b");
  EXPECT_EQ(focusRect(), (std::vector<int>{150, 10, 100, 40}));
  EXPECT_EQ(press(kDown), WEBKEY_CONSUMED);
  EXPECT_EQ(focused(), "d");
  EXPECT_EQ(press(kUp), WEBKEY_CONSUMED);
  EXPECT_EQ(focused(), "b");
  press(kRight);
  EXPECT_EQ(focused(), "c");
  press(kLeft);
  press(kLeft);
  EXPECT_EQ(focused(), "a");
  // The box's log has the move's lines.
  bool start = false, rect = false;
  for (const std::string &line : sdktest::Capture::lines()) {
    start = start || line.find("[WEB][WebCore::FocusController::advanceFocusDirectionally] focus moving, start "
                               "rect(x=150, y=10, w=100, h=40)") != std::string::npos;
    rect = rect || line.find("focus moving, focus rect=(x=150, y=100, w=100, h=40)") != std::string::npos;
  }
  EXPECT_TRUE(start);
  EXPECT_TRUE(rect);
}

// Right on the rightmost link of a row: with the cycle focus the farthest link to the left of
// the best alignment takes the focus; without it nothing moves and the key is passed on.
TEST_F(EngineFocus, CycleFocusWrapsToTheFarthestBestAlignedLink) {
  loadConfig("");
  // "far" is the farthest to the left but only partly aligned; "first" is fully aligned.
  load(page(at("a", "far", 0, 45, 60, 40) + at("a", "first", 80, 10, 60, 40) + at("a", "mid", 200, 10, 60, 40) +
            at("a", "last", 320, 10, 60, 40)));
  focus("last");
  EXPECT_EQ(press(kRight), WEBKEY_PASSED);
  EXPECT_EQ(focused(), "last");
  WebKey_setCycleFocus(1);
  EXPECT_EQ(press(kRight), WEBKEY_CONSUMED);
  EXPECT_EQ(focused(), "first");
}

// An irkeypress handler that moves the focus itself: the move then does nothing.
TEST_F(EngineFocus, AHandlerThatMovesTheFocusLeavesNothingToMove) {
  loadConfig("");
  load(page(at("a", "a", 10, 10, 100, 40) + at("a", "b", 150, 10, 100, 40) + at("a", "z", 10, 300, 100, 40) +
            "<script>document.addEventListener('irkeypress', function(e) {"
            "  if (e.keyCode === 4) document.getElementById('z').focus(); });</script>"));
  focus("a");
  press(kRight);
  EXPECT_EQ(focused(), "z");
  // A handler that leaves the focus alone leaves the move to the box.
  focus("a");
  press(kDown);
  EXPECT_EQ(focused(), "z") << "down from a finds z";
  press(kUp);
  EXPECT_EQ(focused(), "a");
}

// Which elements are candidates: an <a> without href is, an element of opacity 0 is not, a
// 1 x 1 element only with a focus or pointer handler attribute.
TEST_F(EngineFocus, CandidatesByHrefOpacityAndSize) {
  loadConfig("");
  load(page(at("a", "start", 10, 10, 60, 40) + at("a", "clear", 100, 10, 60, 40, "href='#' class='clear'") +
                at("a", "bare", 200, 10, 60, 40, "") + at("a", "dot", 10, 100, 1, 1) +
                at("button", "tiny", 10, 200, 1, 1, "onfocus='void 0'") + at("a", "below", 10, 300, 60, 40),
            ".clear{opacity:0}"));
  focus("start");
  press(kRight);
  EXPECT_EQ(focused(), "bare") << "the link of opacity 0 is passed over";
  focus("start");
  press(kDown);
  EXPECT_EQ(focused(), "tiny") << "the 1 x 1 link without handlers is passed over";
  press(kDown);
  EXPECT_EQ(focused(), "below");
}

// Down: a fully aligned candidate 15 px below a 40-px-high element (distance 30) ends the
// search even though a nearer one follows in the document; up, the same one ends it only below
// a distance of 20.
TEST_F(EngineFocus, EarlyStopsDownAt30AndUpOnlyBelow20) {
  loadConfig("debug-webcore-level = 7\n");
  const struct {
    int key;
    int gap;  // between the focused element and the first candidate
    const char *expected;
  } cases[] = {
      {kDown, 15, "first"},
      {kUp, 15, "nearer"},
      {kUp, 9, "first"},
  };
  for (const auto &c : cases) {
    const bool down = c.key == kDown;
    const int y = 200, h = 40;
    // The first candidate in document order, then a nearer one (5 px away, 4 px high).
    const int firstY = down ? y + h + c.gap : y - c.gap - 40;
    const int nearerY = down ? y + h + 2 : y - 2 - 4;
    load(page(at("a", "from", 10, y, 100, h) + at("a", "first", 10, firstY, 100, 40) +
              at("a", "nearer", 10, nearerY, 100, 4)));
    focus("from");
    press(c.key);
    EXPECT_EQ(focused(), c.expected) << (down ? "down" : "up") << " gap " << c.gap;
  }
}

// A link whose text wraps from the end of one line to the next, near the right edge of the
// view, is measured by the wider of its two line parts.
TEST_F(EngineFocus, AWrappedLinkIsMeasuredByItsWiderLinePart) {
  loadConfig("debug-webcore-level = 7\n");
  load(page("<a id='top' href='#' style='position:absolute;left:10px;top:10px;width:60px;height:30px'>top</a>"
            "<p style='position:absolute;left:0;top:60px;width:640px;margin:0;font:16px monospace;"
            "word-break:break-all'>" + std::string(60, 'x') +
                "<a id='wrap' href='#'>abcdefghijklmnopqrstuvwxyzabcd</a></p>",
            "html{overflow:hidden}"));
  // The link starts at the end of the first line and goes on at the start of the second.
  ASSERT_EQ(js("document.getElementById('wrap').getClientRects().length"), "2");
  const std::string second = js("var r = document.getElementById('wrap').getClientRects()[1];"
                                "[Math.round(r.left), Math.round(r.top + scrollY), Math.round(r.right) - "
                                "Math.round(r.left), Math.round(r.bottom + scrollY) - Math.round(r.top + scrollY)]"
                                ".join(',')");
  focus("top");
  press(kDown);
  EXPECT_EQ(focused(), "wrap");
  const std::vector<int> r = focusRect();
  EXPECT_EQ(std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) + "," + std::to_string(r[3]),
            second);
  bool logged = false;
  for (const std::string &line : sdktest::Capture::lines()) logged = logged || line.find("[WEB] logical rect[1]=") == 0;
  EXPECT_TRUE(logged);
}

// Nothing ahead: the page scrolls one 40-px step per key; "sd-no-scroll-screen" as an integer
// makes the key handled without scrolling, as "y" on a narrow page it keeps the page still.
TEST_F(EngineFocus, ScrollingWhenNothingLiesAhead) {
  const std::string longPage = page(at("a", "top", 10, 10, 100, 40) + at("a", "far", 10, 1500, 100, 40));
  loadConfig("");
  load(longPage);
  focus("top");
  EXPECT_EQ(press(kDown), WEBKEY_CONSUMED);
  EXPECT_EQ(js("scrollY"), "40");
  press(kDown);
  EXPECT_EQ(js("scrollY"), "80");
  EXPECT_EQ(focused(), "top");
  press(kUp);
  EXPECT_EQ(js("scrollY"), "40");

  g_settings.screenWidth = 960;
  g_settings.noScrollScreen = true;
  load(longPage);
  focus("top");
  EXPECT_EQ(press(kDown), WEBKEY_PASSED);
  EXPECT_EQ(js("scrollY"), "0");
}

TEST_F(EngineFocus, TheIntegerNoScrollSettingMakesAFruitlessKeyHandled) {
  loadConfig("sd-no-scroll-screen = 1\n");
  load(page(at("a", "top", 10, 10, 100, 40) + at("a", "far", 10, 1500, 100, 40)));
  focus("top");
  EXPECT_EQ(press(kDown), WEBKEY_CONSUMED);
  EXPECT_EQ(js("scrollY"), "0");
  EXPECT_EQ(focused(), "top");
}

// A candidate of exactly the screen's size leaves an empty focus rectangle.
TEST_F(EngineFocus, AScreenSizedCandidateLeavesAnEmptyFocusRectangle) {
  g_settings.screenWidth = 300;
  g_settings.screenHeight = 100;
  loadConfig("");
  load(page(at("a", "a", 0, 0, 100, 40) + at("a", "big", 0, 60, 300, 100) + at("a", "c", 0, 200, 100, 40)));
  focus("a");
  press(kDown);
  EXPECT_EQ(focused(), "big");
  EXPECT_EQ(focusRect(), (std::vector<int>{0, 0, 0, 0}));
  press(kDown);
  EXPECT_EQ(focusRect(), (std::vector<int>{0, 200, 100, 40}));
}

// Down from a link above a frame goes into the frame's document, and down again out of it to
// the link below the frame; up comes back in. A sandboxed frame of another origin, whose
// elements the engine does not let a script focus without a user's gesture, is passed over.
TEST_F(EngineFocus, MovesIntoAndOutOfFrames) {
  loadConfig("debug-webcore-level = 7\n");
  for (const char *sandbox : {"", "sandbox='allow-scripts'"}) {
    const bool foreign = *sandbox != 0;
    load(page(at("a", "above", 10, 10, 100, 30) +
              "<iframe id='f' " + sandbox +
              " style='position:absolute;left:10px;top:100px;width:300px;height:100px;border:0' srcdoc=\""
              "<body style='margin:0'><a id='inner' href='#' style='position:absolute;left:0;top:10px;width:100px;"
              "height:30px' onfocus='parent.postMessage(&quot;inner&quot;, &quot;*&quot;)'>in</a></body>\"></iframe>" +
              at("a", "below", 10, 300, 100, 30, "href='#' onfocus='seen.push(this.id)'") +
              "<script>var seen = []; addEventListener('message', function(e) { seen.push(String(e.data)); });"
              "</script>"));
    ASSERT_TRUE(spinUntil([&] {
      return js("(function() { var f = document.getElementById('f'); return !!f.contentWindow; })()") == "true";
    }));
    focus("above");
    js("seen = []; 0");
    press(kDown);
    if (foreign) {
      EXPECT_TRUE(spinUntil([&] { return js("seen.join(',')") == "below"; }, 5000)) << js("seen.join(',')");
      EXPECT_EQ(focused(), "below");
      continue;
    }
    ASSERT_TRUE(spinUntil([&] { return js("seen.join(',')") == "inner"; }, 5000)) << js("seen.join(',')");
    press(kDown);
    EXPECT_TRUE(spinUntil([&] { return js("seen.join(',')") == "inner,below"; }, 5000)) << js("seen.join(',')");
    EXPECT_EQ(focused(), "below");
    press(kUp);
    EXPECT_TRUE(spinUntil([&] { return js("seen.join(',')") == "inner,below,inner"; }, 5000)) << js("seen.join(',')");
  }
}

// The window-focus flag: without the window's focus nothing moves; element.focus() from a
// script between key-down and move clears it.
TEST_F(EngineFocus, MovesOnlyWhileTheWindowHasTheFocus) {
  loadConfig("");
  load(page(at("a", "a", 10, 10, 100, 40) + at("a", "b", 150, 10, 100, 40)));
  focus("a");
  windowFocus_ = false;
  EXPECT_EQ(press(kRight), WEBKEY_PASSED);
  EXPECT_EQ(focused(), "a");
  windowFocus_ = true;
  press(kRight);
  EXPECT_EQ(focused(), "b");
}

// The focus marker: one (rectangle, address) per key-down while an element has the focus.
TEST_F(EngineFocus, TheMarkerListGrowsByOnePerKeyWithAFocusedElement) {
  loadConfig("");
  load(page(at("a", "a", 10, 10, 100, 40) + at("a", "b", 150, 10, 100, 40)), "http://127.0.0.1/marker.htm");
  EXPECT_EQ(WebKeyView_focusMarkerCount(keys_), 0);
  press(kRight);  // nothing focused: no entry (and the first link needs no key)
  EXPECT_EQ(WebKeyView_focusMarkerCount(keys_), 0);
  focus("a");
  press(kRight);
  ASSERT_EQ(WebKeyView_focusMarkerCount(keys_), 1);
  press(kLeft);
  press(13);
  ASSERT_EQ(WebKeyView_focusMarkerCount(keys_), 3);
  int r[4];
  char url[128];
  ASSERT_EQ(WebKeyView_focusMarker(keys_, 1, r, url, sizeof url), 0);
  EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3]}), (std::vector<int>{150, 10, 100, 40}));
  EXPECT_STREQ(url, "http://127.0.0.1/marker.htm");
  EXPECT_EQ(WebKeyView_focusMarker(keys_, 3, r, url, sizeof url), -1);
}

// The first focus after load: the first element of the focus order, only when the page is
// visible and the setting is on, and never over a focus the page set itself.
TEST_F(EngineFocus, FirstFocusAfterLoad) {
  loadConfig("debug-webcore-level = 7\n");
  const std::string body = page(at("div", "plain", 10, 10, 100, 40, "") + at("a", "one", 10, 60, 100, 40) +
                                at("a", "two", 10, 120, 100, 40));
  load(body);
  EXPECT_EQ(WebKeyView_firstFocus(keys_, 0, 1), 0);
  EXPECT_EQ(focused(), "");
  EXPECT_EQ(WebKeyView_firstFocus(keys_, 1, 0), 0);
  EXPECT_EQ(focused(), "");
  EXPECT_EQ(WebKeyView_firstFocus(keys_, 1, 1), 1);
  EXPECT_EQ(focused(), "one");
  focus("two");
  EXPECT_EQ(WebKeyView_firstFocus(keys_, 1, 1), 0);
  EXPECT_EQ(focused(), "two");
  bool logged = false;
  for (const std::string &line : sdktest::Capture::lines())
    logged = logged || line.find("[WEB] document use first focus = 1, visible=1") == 0;
  EXPECT_TRUE(logged);
}

// With pass-navigation-keys on the page's keydown sees the arrow first; a handler that cancels
// it keeps the focus where it is.
TEST_F(EngineFocus, PassedArrowsMoveOnlyWhenThePageLeavesThem) {
  loadConfig("");
  load(page(at("a", "a", 10, 10, 100, 40) + at("a", "b", 150, 10, 100, 40) +
            "<script>var stop = false; document.addEventListener('keydown', function(e) {"
            "  if (stop) e.preventDefault(); });</script>"));
  WebKey_setPassNavigationKeys(1);
  focus("a");
  js("stop = true; 0");
  EXPECT_EQ(press(kRight), WEBKEY_CONSUMED);
  EXPECT_EQ(focused(), "a");
  js("stop = false; 0");
  EXPECT_EQ(press(kRight), WEBKEY_CONSUMED);
  EXPECT_EQ(focused(), "b");
}

}  // namespace
