// The pop-up list of select elements on the real engine: a click on a select opens the
// "popmenuXWND" window, which places the list by the room on the screen and answers keys,
// the pointer and the wheel. The environment is the view tests' one.
#include "view_harness.h"

#include "popup_menu.h"
#include "web_input.h"

#include <string>

using namespace viewtest;

namespace {

const WebBrowserInterface &table() { return *WebBrowser_interface(); }

constexpr int kKeyUp = 0x1801, kKeyDown = 0x1802;

class PopupMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events().clear();
    port().clearStack();
    view_ = table().createView(nullptr, "MainFrame", 0, 0, 1280, 720, 1);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override { WebBrowser_destroyAllViews(); }

  // A page with one select of `items` options at (100, top), 120x20, the option `selected`
  // chosen; it counts its change events.
  bool openPage(int top, int items, int selected = 0, const std::string &font = "") {
    std::string options;
    for (int i = 0; i < items; ++i)
      options += "<option value='" + std::to_string(i) + "'" + (i == selected ? " selected" : "") + ">o" +
                 std::to_string(i) + "</option>";
    http_.set("/select.htm", {200, "text/html",
                              "<html><body style='margin:0'><select id='s' style='position:absolute;left:100px;top:" +
                                  std::to_string(top) +
                                  "px;width:120px;height:20px;margin:0;box-sizing:border-box;" + font + "'>" + options +
                                  "</select><script>window.changes = 0; document.getElementById('s')"
                                  ".addEventListener('change', function () { changes++; });</script></body></html>"});
    events().clear();
    if (table().openUrl(view_, http_.url("/select.htm").c_str()) != 0) return false;
    return pumpUntil([] { return sawEvent(UVO_MISC_HTML_OPEN_FINISHED); });
  }
  // Clicks the select: the engine asks for its list.
  bool openList(int top) {
    GtkWidget *widget = GTK_WIDGET(view_->web);
    WebInput_pointer(widget, 0x1810, 150, top + 10, 0);
    WebInput_pointer(widget, 0x1813, 150, top + 10, WEBINPUT_LEFT);
    WebInput_pointer(widget, 0x1812, 150, top + 10, WEBINPUT_LEFT);
    return pumpUntil([] { return webview::popupMenuState().open; });
  }
  // Key codes and pointer positions come in the first parameter, as the window system sends them.
  int send(int message, uintptr_t p1) { return port().send(webview::popupMenuState().window, message, p1, 0); }
  static uintptr_t at(int x, int y) { return static_cast<uintptr_t>(x) << 16 | static_cast<uintptr_t>(y); }
  bool closed() {
    return pumpUntil([] { return !webview::popupMenuState().open; });
  }
  std::string evaluate(const std::string &script) {
    return evaluateInView(view_->web, script, 30000, [] { port().paintPass(); });
  }
  // The element's value and change count once they read `want`.
  bool reads(const std::string &want) {
    std::string got;
    for (int i = 0; i < 100; ++i) {
      if ((got = evaluate("document.getElementById('s').value + '/' + changes")) == want) return true;
      pumpFor(50);
    }
    ADD_FAILURE() << "value/changes " << got << ", wanted " << want;
    return false;
  }

  WebBrowserView *view_ = nullptr;
  HttpServer http_;
};

TEST_F(PopupMenuTest, TheListWindowAndItsPlaceByTheRoomOnTheScreen) {
  // The element is 120x20 at (100, top); its list starts 1 px below it, 2 px to the left and
  // is 4 px wider than the element (all items are shorter).
  struct Case {
    const char *what;
    int top, items;
    bool eightRows, above;
  };
  const Case cases[] = {
      {"short list below", 200, 5, false, false},
      {"short list near the bottom goes above", 650, 5, false, true},
      {"long list without room above: 8 rows below", 300, 30, true, false},
      {"long list, 8 rows do not fit below: 8 rows above", 600, 40, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(openPage(c.top, c.items));
    ASSERT_TRUE(openList(c.top));
    const webview::PopupMenuState s = webview::popupMenuState();
    const int ih = s.itemHeight;
    const int rows = c.eightRows ? 8 : c.items;
    const int belowY = c.top + 20 + 1;
    EXPECT_EQ(s.rect.x, 98);
    EXPECT_EQ(s.rect.width, 124);
    EXPECT_EQ(s.rect.height, rows * ih + 5);
    EXPECT_EQ(s.rect.y, c.above ? belowY - 20 - (rows * ih + 5) : belowY);
    EXPECT_EQ(s.visibleRows, rows);
    auto *w = static_cast<TestWindowPort::Window *>(s.window);
    ASSERT_EQ(port().find("popmenuXWND"), w);
    EXPECT_EQ(w->style, 1314u);
    EXPECT_EQ(w->zorder, 80);
    EXPECT_EQ(w->showCode, 8196);
    EXPECT_EQ(w->rect.x, 0);
    EXPECT_EQ(w->rect.width, 1280);
    EXPECT_EQ(w->rect.height, 720);
    EXPECT_EQ(send(kKeyUp, 8), 2);  // Back closes it
    ASSERT_TRUE(closed());
    EXPECT_EQ(port().find("popmenuXWND"), nullptr);
  }
}

TEST_F(PopupMenuTest, BackRestoresTheOpeningChoiceAndEnterTakesTheHighlightedRow) {
  ASSERT_TRUE(openPage(100, 6, 2));
  ASSERT_TRUE(openList(100));
  EXPECT_EQ(webview::popupMenuState().currentRow, 2);
  EXPECT_EQ(send(kKeyDown, 40), 2);
  EXPECT_EQ(send(kKeyDown, 40), 2);
  EXPECT_EQ(webview::popupMenuState().currentRow, 4);
  EXPECT_EQ(send(kKeyDown, 8), 2);  // Back acts on its release
  EXPECT_TRUE(webview::popupMenuState().open);
  EXPECT_EQ(send(kKeyUp, 8), 2);
  ASSERT_TRUE(closed());
  EXPECT_TRUE(reads("2/0"));

  ASSERT_TRUE(openList(100));
  EXPECT_EQ(send(kKeyDown, 38), 2);
  EXPECT_EQ(send(kKeyDown, 13), 2);
  ASSERT_TRUE(closed());
  EXPECT_TRUE(reads("1/1"));
}

TEST_F(PopupMenuTest, PointerClicksChooseInsideAndCloseWithoutChangeOutside) {
  ASSERT_TRUE(openPage(100, 6));
  ASSERT_TRUE(openList(100));
  webview::PopupMenuState s = webview::popupMenuState();
  const int row3 = s.rect.y + 3 * s.itemHeight + s.itemHeight / 2;
  // Pressed inside, released outside: closed, nothing chosen.
  EXPECT_EQ(send(0x1810, at(s.rect.x + 10, row3)), 0);
  EXPECT_EQ(send(0x1813, at(s.rect.x + 10, row3)), 2);
  EXPECT_EQ(send(0x1812, at(700, 600)), 2);
  ASSERT_TRUE(closed());
  EXPECT_TRUE(reads("0/0"));

  // Pressed and released on a row: that row is chosen.
  ASSERT_TRUE(openList(100));
  s = webview::popupMenuState();
  EXPECT_EQ(send(0x1812, at(s.rect.x + 10, row3)), 2);  // a release without a press does nothing
  EXPECT_TRUE(webview::popupMenuState().open);
  EXPECT_EQ(send(0x1813, at(s.rect.x + 10, row3)), 2);
  EXPECT_EQ(send(0x1812, at(s.rect.x + 10, row3)), 2);
  ASSERT_TRUE(closed());
  EXPECT_TRUE(reads("3/1"));
}

TEST_F(PopupMenuTest, HoverHighlightsTheRowOnTheScreenAndKeysAndTheWheelScroll) {
  ASSERT_TRUE(openPage(300, 30));
  ASSERT_TRUE(openList(300));
  webview::PopupMenuState s = webview::popupMenuState();
  ASSERT_EQ(s.visibleRows, 8);
  const int ih = s.itemHeight;
  EXPECT_EQ(send(0x1810, at(s.rect.x + 10, s.rect.y + 2 * ih + 1)), 0);
  EXPECT_EQ(webview::popupMenuState().currentRow, 2);
  const int x = s.rect.x + s.rect.width - 4, y = s.rect.y + 2 * ih + ih / 2;
  EXPECT_TRUE(pumpUntil([&] { return port().pixel(x, y) == 0xFF004D99; }));
  EXPECT_EQ(port().pixel(x, s.rect.y + 4 * ih + ih / 2), 0xFFFFFFFFu);  // other rows are white
  EXPECT_EQ(send(0x1810, at(5, 5)), 1);                                 // outside: passed on

  // Down keys past the last visible row scroll one row at a time; up keys back above the top.
  for (int i = 0; i < 6; ++i) send(kKeyDown, 40);
  EXPECT_EQ(webview::popupMenuState().currentRow, 8);
  EXPECT_EQ(webview::popupMenuState().topRow, 1);
  send(kKeyDown, 40);
  EXPECT_EQ(webview::popupMenuState().topRow, 2);
  for (int i = 0; i < 8; ++i) send(kKeyDown, 38);
  EXPECT_EQ(webview::popupMenuState().currentRow, 1);
  EXPECT_EQ(webview::popupMenuState().topRow, 1);

  // The wheel moves the top row by 2 (by 1 when one row is left below), never past the ends.
  const uintptr_t in = at(s.rect.x + 10, s.rect.y + 10);
  EXPECT_EQ(send(0x1823, in), 2);
  EXPECT_EQ(webview::popupMenuState().topRow, 3);
  for (int i = 0; i < 20; ++i) send(0x1823, in);
  EXPECT_EQ(webview::popupMenuState().topRow, 22);  // 30 items, 8 visible
  send(0x1821, in);
  EXPECT_EQ(webview::popupMenuState().topRow, 20);
  for (int i = 0; i < 20; ++i) send(0x1821, in);
  EXPECT_EQ(webview::popupMenuState().topRow, 0);
  // The wheel outside closes the list without a change.
  EXPECT_EQ(send(0x1823, at(5, 5)), 2);
  ASSERT_TRUE(closed());
  EXPECT_TRUE(reads("0/0"));
}

TEST_F(PopupMenuTest, TheListTakesTheElementsFont) {
  struct Case {
    const char *font;
    const char *family;
    int size, weight;
    bool italic;
  };
  const Case cases[] = {
      {"font:italic bold 24px \"Tav Sans\", serif", "Tav Sans", 24, 6, true},
      {"font-family:Georgia,serif;font-size:10.6px;font-weight:500", "Georgia", 11, 3, false},
      {"font:oblique 600 30px monospace", "monospace", 30, 6, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.font);
    ASSERT_TRUE(openPage(100, 4, 0, c.font));
    ASSERT_TRUE(openList(100));
    const webview::PopupMenuState s = webview::popupMenuState();
    EXPECT_EQ(s.fontFamily, c.family);
    EXPECT_EQ(s.pixelSize, c.size);
    EXPECT_EQ(s.weight, c.weight);
    EXPECT_EQ(s.italic, c.italic);
    EXPECT_EQ(s.itemHeight, c.size + 4);  // no font engine here: rows of the size + 4
    EXPECT_EQ(s.rect.height, 4 * s.itemHeight + 5);
    send(kKeyUp, 8);
    ASSERT_TRUE(closed());
  }
}

TEST_F(PopupMenuTest, ARightClickOpensNoMenu) {
  ASSERT_TRUE(openPage(100, 3));
  GtkWidget *widget = GTK_WIDGET(view_->web);
  WebInput_pointer(widget, 0x1813, 400, 400, WEBINPUT_RIGHT);
  WebInput_pointer(widget, 0x1812, 400, 400, WEBINPUT_RIGHT);
  pumpFor(300);
  EXPECT_FALSE(webview::popupMenuState().open);
  // Nothing took a grab: the page still answers a click on its select with the list.
  ASSERT_TRUE(openList(100));
  send(kKeyUp, 8);
  EXPECT_TRUE(closed());
}

}  // namespace
