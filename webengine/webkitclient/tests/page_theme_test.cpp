// How pages look on the box, read back from the stack buffer of the real engine: form controls,
// the link and focus slots, the body colour and the scrollbars of the default style sheet.
// The environment (display, engine, fake browser-application table) is the view tests' one.
#include "view_harness.h"

#include "render_theme.h"
#include "web_engine.h"

using namespace viewtest;

namespace {

const WebBrowserInterface &table() { return *WebBrowser_interface(); }

constexpr uint32_t kFrameBlue = 0x78B4C8, kWhite = 0xFFFFFF, kCheckGreen = 0x41BE41, kHoverOrange = 0xFAAA3C,
                   kLightBlue = 0xAAD2E6, kDisabledField = 0xEBEBE4, kNavy = 0x00003C, kArrow = 0x004D99,
                   kRed = 0xFF0000;

class PageThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events().clear();
    port().clearStack();
    port().resetPageViewSize();
    g_showScrollbars = 0;
    zqk::themeReset();
    WebBrowser_refreshTheme();
    view_ = table().createView(nullptr, "MainFrame", 0, 0, 320, 240, 1);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    WebBrowser_destroyAllViews();
    g_showScrollbars = 0;
    zqk::themeReset();
    WebBrowser_refreshTheme();
  }
  void load(const std::string &body) {
    http_.set("/page", {200, "text/html",
                        "<html><body style='margin:0;background:#000'>" + body + "</body></html>", false});
    events().clear();
    ASSERT_EQ(table().openUrl(view_, http_.url("/page").c_str()), 0);
    ASSERT_TRUE(pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); }));
  }
  std::string evaluate(const std::string &script) {
    return evaluateInView(view_->web, script, 30000, [] { port().paintPass(); });
  }
  bool evaluatesTo(const std::string &script, const std::string &want) {
    std::string got;
    for (int i = 0; i < 150; ++i) {
      if ((got = evaluate(script)) == want) return true;
      pumpFor(100);
    }
    ADD_FAILURE() << script << " answers " << got;
    return false;
  }
  // Waits until the stack buffer shows the colour at (x, y).
  bool shows(int x, int y, uint32_t rgb, int tolerance = 12) {
    const bool ok = pumpUntil([&] { return colourNear(port().pixel(x, y), rgb, tolerance); }, 20000);
    if (!ok) ADD_FAILURE() << "(" << x << ", " << y << ") is " << std::hex << port().pixel(x, y) << ", not " << rgb;
    return ok;
  }
  // How many pixels of the area are near the colour.
  int count(int x, int y, int w, int h, uint32_t rgb, int tolerance = 12) const {
    int n = 0;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) n += colourNear(port().pixel(i, j), rgb, tolerance);
    return n;
  }
  // Whether the colour is within one pixel of (x, y).
  bool near(int x, int y, uint32_t rgb) const { return count(x - 1, y - 1, 3, 3, rgb, 40) > 0; }
  // The view's window is focused: its page gets the keyboard focus.
  void focusPage() { port().send(view_->window, webview::kMsgWindowCommand, webview::kWindowFocusIn, 0); }
  void movePointer(int x, int y) {
    port().send(view_->window, 0x1810, static_cast<uintptr_t>(x) << 16 | static_cast<uintptr_t>(y), 0);
  }

  WebBrowserView *view_ = nullptr;
  HttpServer http_;
};

TEST_F(PageThemeTest, FormControlsHaveTheFlatBoxLook) {
  const char *at = "position:absolute;margin:0;";
  load(std::string("<input type=checkbox checked style='") + at + "left:10px;top:10px'>" +
       "<input type=checkbox style='" + at + "left:40px;top:10px'>" +
       "<input type=text disabled style='" + at + "left:10px;top:40px;width:60px;height:16px'>" +
       "<input type=button disabled value='' style='" + at + "left:10px;top:80px;width:60px;height:20px'>" +
       "<select style='" + at + "left:100px;top:10px;width:100px;height:24px'><option>one</option></select>");

  // A checked check box: white square, frame-blue border, the green mark.
  EXPECT_TRUE(shows(17, 17, kCheckGreen, 40));
  EXPECT_TRUE(colourNear(port().pixel(10, 10), kFrameBlue));
  EXPECT_TRUE(colourNear(port().pixel(22, 16), kFrameBlue));
  EXPECT_TRUE(colourNear(port().pixel(20, 20), kWhite));
  EXPECT_TRUE(colourNear(port().pixel(12, 19), kWhite));

  // Unchecked: no mark until the pointer comes, then a 2-px orange frame inside the border.
  EXPECT_TRUE(colourNear(port().pixel(46, 16), kWhite));
  EXPECT_TRUE(colourNear(port().pixel(41, 16), kWhite));
  movePointer(46, 16);
  EXPECT_TRUE(shows(41, 16, kHoverOrange));
  EXPECT_TRUE(colourNear(port().pixel(42, 16), kHoverOrange));
  EXPECT_TRUE(colourNear(port().pixel(40, 16), kFrameBlue));
  EXPECT_TRUE(colourNear(port().pixel(46, 16), kWhite));

  // A disabled text field is filled like a disabled text area; a disabled push button is
  // framed light blue as a focused one.
  EXPECT_TRUE(colourNear(port().pixel(40, 49), kDisabledField));
  EXPECT_TRUE(colourNear(port().pixel(10, 90), kFrameBlue));
  EXPECT_TRUE(colourNear(port().pixel(11, 90), kLightBlue));
  EXPECT_TRUE(colourNear(port().pixel(40, 90), kWhite));

  // The drop-down: a white box with its 17-px button inside the right border, chevron navy.
  EXPECT_TRUE(colourNear(port().pixel(150, 22), kWhite) || count(120, 12, 40, 20, kWhite) > 300);
  EXPECT_TRUE(colourNear(port().pixel(199, 22), kFrameBlue));
  EXPECT_GT(count(182, 11, 17, 22, kNavy, 30), 8) << "the chevron";
  EXPECT_GT(count(182, 11, 17, 22, kFrameBlue), 150) << "the button area";
  EXPECT_EQ(count(181, 14, 1, 16, kFrameBlue), 0) << "the button is 17 px wide";
  EXPECT_EQ(count(182, 15, 16, 14, kWhite), 0) << "the band leaves white only above, below and right of it";
}

TEST_F(PageThemeTest, SlotsColourLinksFocusAndBodyOfLoadedPages) {
  load("<a id='a' href='/never-visited'>link</a><input id='i'>");
  WebBrowserFocusStyle style{};
  style.defaultLinkColor = 0xFF00FF00;
  ASSERT_EQ(table().setFocusStyle(view_, &style, 2), 0);
  EXPECT_TRUE(evaluatesTo("getComputedStyle(document.getElementById('a')).color", "rgb(0, 255, 0)"));
  style.defaultLinkColor = 0x00FF0000;
  ASSERT_EQ(table().setFocusStyle(view_, &style, 2), 0);
  EXPECT_TRUE(evaluatesTo("getComputedStyle(document.getElementById('a')).color", "rgba(0, 0, 0, 0)"));

  style.focusWidth = 1;  // 2 x 1 + 1
  ASSERT_EQ(table().setFocusStyle(view_, &style, 12), 0);
  focusPage();
  EXPECT_EQ(zqk::themeSlotText(zqk::kThemeOutlineWidth), "03");
  EXPECT_TRUE(evaluatesTo("var i = document.getElementById('i'); i.focus(); getComputedStyle(i).outlineWidth + ' ' + "
                          "getComputedStyle(i).outlineStyle + ' ' + getComputedStyle(i).outlineColor",
                          "3px solid rgb(255, 141, 26)"));

  // The default background shows where the page is transparent; a text that is no colour
  // changes nothing.
  evaluate("document.body.style.background = ''; 1");
  table().setDefaultBackground(view_, "#123456");
  EXPECT_TRUE(shows(300, 200, 0x123456));
  table().setDefaultBackground(view_, "red}a{x:y");
  table().setDefaultBackground(view_, "#12345678901");
  pumpFor(300);
  EXPECT_TRUE(shows(300, 200, 0x123456));
}

TEST_F(PageThemeTest, ScrollbarsTakeNoRoomUntilThePageSwitchesThemOn) {
  load("<div id='box' style='position:absolute;left:0;top:0;width:200px;height:200px;overflow:auto'>"
       "<div style='height:2000px;background:#f00'></div></div>");
  ASSERT_TRUE(shows(100, 100, kRed));
  evaluate("document.getElementById('box').scrollTop = 300; 1");
  pumpFor(500);
  // The page's own content shows where a scrollbar would be.
  for (int y : {20, 100, 180}) EXPECT_TRUE(shows(195, y, kRed)) << y;
  EXPECT_TRUE(pumpUntil([&] { return count(183, 0, 17, 200, kRed) == 17 * 200; }, 20000));

  g_showScrollbars = 1;
  WebBrowser_refreshTheme();
  EXPECT_TRUE(evaluatesTo("var b = document.getElementById('box'); b.offsetWidth - b.clientWidth", "17"));
  // The up button at (183, 0): the arrow's corners within a pixel.
  ASSERT_TRUE(shows(183 + 8, 7, kArrow, 40));
  const std::pair<int, int> corners[] = {{4, 11}, {5, 12}, {8, 7}, {11, 12}, {12, 11}, {8, 5}};
  for (const auto &p : corners)
    EXPECT_TRUE(near(183 + p.first, p.second, kArrow)) << p.first << "," << p.second;
  // The grip: white rows two apart in the middle of the thumb.
  std::vector<int> rows;
  pumpUntil([&] {
    rows.clear();
    for (int y = 17; y < 183; ++y)
      if (colourNear(port().pixel(183 + 8, y), kWhite, 8)) rows.push_back(y);
    return rows.size() == 4;
  }, 20000);
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i] - rows[0], static_cast<int>(2 * i));
  // The thumb's body can be painted a frame after its grip.
  EXPECT_TRUE(shows(183 + 3, rows[0] + 1, 0xB5DAFF)) << "the thumb's body";

  g_showScrollbars = 0;
  WebBrowser_refreshTheme();
  EXPECT_TRUE(evaluatesTo("var b = document.getElementById('box'); b.offsetWidth - b.clientWidth", "0"));
}

}  // namespace
