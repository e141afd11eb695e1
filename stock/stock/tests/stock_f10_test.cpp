// The F10 and help pages over the started test market: the stock's K-line file (or the help
// file) asked for on entry, its sections shown in turn with the keys, BACK to the page it came
// from, the about text; and the F10 page's drawing: the prompts, the title buttons in one or
// two rows and the shown section's text.
#include "stock_control.h"
#include "stock_keys.h"
#include "stock_layout.h"
#include "stock_model.h"
#include "stock_test_env.h"
#include "stock_text_pages.h"
#include "stock_viewer_pages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

constexpr uint16_t kManySections = 3, kNoSections = 6;  // 600036: eleven in its file; 580001: none

class StockF10Test : public stocktest::ViewerOverMarketTest {
 protected:
  void pump() {
    for (int guard = 0; guard < 20 && app_->hPoll.nPollCount > 0; ++guard) model_procReadEvent(app_, app_->hPoll.handles[0]);
  }
  F10Manager &f10() { return *stock_f10Manager(); }
  int key(int k) { return F10Manager_procIrkeyEvent(&f10(), 7, k, ""); }
  std::string shownText() { return std::string(f10().area.text ? f10().area.text : "", f10().area.textLength); }
  std::string sectionText(uint16_t serial, int i) {
    const auto &s = stock(serial)["f10"][i];
    return fileBytes("/" + stock(serial)["kline_file"].get<std::string>()).substr(s["offset"], s["length"]);
  }
};

TEST_F(StockF10Test, SectionsWrapAndBackReturnsToTheKLinePage) {
  control_SetCurQh(kManySections);
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_KLINE, 0), 0);
  pump();
  // The F10 command from the K-line page: the file is in place, section 0 shown.
  ASSERT_EQ(control_executeCommand(app_->commandItems, 2005), 0);
  ASSERT_EQ(app_->stInterParam.page, STOCK_PAGE_F10);
  EXPECT_EQ(f10().loaded, 1);
  EXPECT_STREQ(f10().code, "600036");
  ASSERT_EQ(f10().sections, 10) << "the model keeps ten of the file's eleven";
  EXPECT_EQ(shownText(), sectionText(kManySections, 0));
  // PAGE_UP from the first wraps to the last; PAGE_DOWN from the last to the first.
  ASSERT_EQ(key(STOCK_KEY_PAGE_UP), 0);
  EXPECT_EQ(f10().shown, 9);
  EXPECT_EQ(shownText(), sectionText(kManySections, 9));
  ASSERT_EQ(key(STOCK_KEY_PAGE_DOWN), 0);
  EXPECT_EQ(f10().shown, 0);
  ASSERT_EQ(key(STOCK_KEY_PAGE_DOWN), 0);
  EXPECT_EQ(shownText(), sectionText(kManySections, 1));
  // A damaged section index comes back within the titles.
  f10().shown = 40;
  ASSERT_EQ(key(STOCK_KEY_PAGE_DOWN), 0);
  EXPECT_GE(f10().shown, 0);
  EXPECT_LT(f10().shown, 10);
  EXPECT_EQ(F10Manager_procIrkeyEvent(&f10(), 3, STOCK_KEY_PAGE_DOWN, ""), -1);
  EXPECT_EQ(key(STOCK_KEY_OK), -1);
  // BACK returns to the K-line page, whose record is cleared on leaving.
  key(STOCK_KEY_BACK);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_KLINE);
  EXPECT_EQ(f10().loaded, 0);
  EXPECT_EQ(f10().area.text, nullptr);
}

TEST_F(StockF10Test, TheFileArrivesAfterEntryAndAStockWithoutSectionsHasNoKeys) {
  // From the quote table the file is still to come: nothing shown until it arrives.
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_QUOTES, 1), 0);
  control_SetCurQh(kManySections);
  app_->indexToggleQh = 7;
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_F10, 1), 0);
  EXPECT_EQ(f10().loaded, 0);
  EXPECT_EQ(f10().area.text, nullptr);
  pump();
  EXPECT_EQ(f10().loaded, 1);
  EXPECT_EQ(shownText(), sectionText(kManySections, 0));
  // BACK to the quote table forgets the index toggle's stock.
  key(STOCK_KEY_BACK);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_QUOTES);
  EXPECT_EQ(app_->indexToggleQh, 0);

  control_SetCurQh(kNoSections);
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_F10, 1), 0);
  pump();
  EXPECT_EQ(f10().loaded, 1);
  EXPECT_EQ(f10().sections, 0);
  EXPECT_EQ(key(STOCK_KEY_PAGE_DOWN), -1);
  EXPECT_EQ(key(STOCK_KEY_PAGE_UP), -1);
}

// The help page: the help file's pages asked for on entry and shown in turn, or the about
// text of command 1083 in their place.
TEST_F(StockF10Test, HelpPagesWrapAndTheAboutTextReplacesThem) {
  HelpManager &help = *stock_helpManager();
  ASSERT_EQ(control_executeCommand(app_->commandItems, 1082), 0);
  ASSERT_EQ(app_->stInterParam.page, STOCK_PAGE_HELP);
  EXPECT_EQ(help.loaded, 0);
  EXPECT_EQ(HelpManager_pageText(&help, nullptr, nullptr, nullptr), -1);
  pump();
  const auto &pages = truth_["help"];
  ASSERT_EQ(help.loaded, 1);
  ASSERT_EQ(help.pageCount, static_cast<int>(pages.size()));
  const std::string file = fileBytes("/HQOUTPUT/HELP/help.dat");
  auto shown = [&] {
    const char *title = nullptr, *text = nullptr;
    int length = 0;
    EXPECT_EQ(HelpManager_pageText(&help, &title, &text, &length), 0);
    return text ? std::string(text, static_cast<size_t>(length)) : std::string();
  };
  auto page = [&](int i) { return file.substr(pages[i]["offset"], pages[i]["length"]); };
  EXPECT_EQ(shown(), page(0));
  ASSERT_EQ(HelpManager_procIrkeyEvent(&help, 7, STOCK_KEY_PAGE_UP, ""), 0);
  EXPECT_EQ(help.page, static_cast<int>(pages.size()) - 1);
  EXPECT_EQ(shown(), page(help.page));
  ASSERT_EQ(HelpManager_procIrkeyEvent(&help, 7, STOCK_KEY_PAGE_DOWN, ""), 0);
  EXPECT_EQ(shown(), page(0));
  EXPECT_EQ(HelpManager_procIrkeyEvent(&help, 7, STOCK_KEY_OK, ""), -1);
  HelpManager_procIrkeyEvent(&help, 7, STOCK_KEY_BACK, "");
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_MENU);
  EXPECT_EQ(help.loaded, 0) << "released on leaving";

  // The about text: one page titled 关于 with the version, no help file asked for.
  const int polls = app_->hPoll.nPollCount;
  ASSERT_EQ(control_executeCommand(app_->commandItems, 1083), 0);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_HELP);
  EXPECT_EQ(app_->hPoll.nPollCount, polls);
  EXPECT_EQ((std::array<int32_t, 3>{help.about, help.loaded, help.pageCount}), (std::array<int32_t, 3>{1, 1, 1}));
  const char *title = nullptr, *text = nullptr;
  int length = 0;
  ASSERT_EQ(HelpManager_pageText(&help, &title, &text, &length), 0);
  EXPECT_STREQ(title, "\xB9\xD8\xD3\xDA");
  const std::string about(text, static_cast<size_t>(length));
  EXPECT_NE(about.find(" 3.0\n"), std::string::npos);
  EXPECT_EQ(about.substr(about.size() - 2), "\n ");
  // Its arrival-less page stays: a help file arriving now changes nothing.
  EXPECT_EQ(HelpManager_fileArrived(&help), -1);
  ASSERT_EQ(HelpManager_procIrkeyEvent(&help, 7, STOCK_KEY_PAGE_DOWN, ""), 0);
  EXPECT_EQ(help.page, 0);
  HelpManager_procIrkeyEvent(&help, 7, STOCK_KEY_BACK, "");
  EXPECT_EQ(help.text, nullptr);
}

// The drawing over a surface, with the section table set by the test.
class StockF10PageTest : public stocktest::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    app_ = newDrawingApp(6, 4, 3);
    ASSERT_NE(app_, nullptr);
    for (auto [id, value] : {std::pair{5001, 0x000000u}, {5011, 0xFFFF00u}, {5012, 0x00FFFFu}, {5013, 0xFFFFFFu}, {5021, 0x00FF00u}})
      model2_setColorItem(app_, id, value);
    *control_getRect(app_, 4050, 4051) = StockRect{0, 0, 640, 60};
    *control_getRect(app_, 4050, 4052) = StockRect{0, 60, 640, 466};
    F10Manager_release(stock_f10Manager());
    observeTexts();
  }
  void TearDown() override {
    F10Manager_release(stock_f10Manager());
    model_deleteApplication(app_);
    DrawTest::TearDown();
  }
  void sections(int n) {
    F10Data &d = app_->stF10Data;
    d = F10Data{};
    d.buffer = reinterpret_cast<const uint8_t *>(text_.data());
    d.buffer_len = static_cast<int32_t>(text_.size());
    d.valid = 1;
    d.sTitleNum = n;
    for (int i = 0; i < n; ++i) {
      std::snprintf(d.titles[i].title, sizeof d.titles[i].title, "T%d", i);
      d.titles[i].offset = 0;
      d.titles[i].length = static_cast<int32_t>(text_.size());
    }
  }
  void paint() {
    drawn_.clear();
    ASSERT_EQ(layoutF10_paint(app_, 33, 0, 0), 0);
  }
  const Drawn *find(const std::string &text) const {
    for (const Drawn &d : drawn_)
      if (d.text == text) return &d;
    return nullptr;
  }
  AppStock3 *app_ = nullptr;
  std::string text_ = "Line one\nLine two";
};

TEST_F(StockF10PageTest, PromptsTitleRowsAndTheShownText) {
  // Before the file: the waiting prompt alone, at (H / 2 - 70, w / 2 - 70) = (193, 250).
  paint();
  ASSERT_EQ(drawn_.size(), 1u);
  EXPECT_EQ(drawn_[0].text.substr(0, 8), "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8");
  EXPECT_EQ(std::pair(drawn_[0].x, drawn_[0].y), std::pair(193, 250));
  // A file without titles: the no-data prompt at the same point.
  stock_f10Manager()->loaded = 1;
  sections(0);
  paint();
  ASSERT_EQ(drawn_.size(), 1u);
  EXPECT_EQ(drawn_[0].text.substr(0, 8), "\xCE\xDE\xB4\xCB\xCA\xFD\xBE\xDD");
  EXPECT_EQ(std::pair(drawn_[0].x, drawn_[0].y), std::pair(193, 250));

  // Five titles: one row of eight buttons 80 wide, the shown section's text below.
  sections(5);
  TextArea &area = stock_f10Manager()->area;
  TextArea_SetView(&area, 0, 60, 640, 466, text_.c_str(), static_cast<int>(text_.size()));
  StockFontImpl *font = control_getFont(app_, 5);
  StockFontImpl *previous = xdc_selectFont(dc_, font);
  TextArea_layout(&area, dc_);
  xdc_selectFont(dc_, previous);
  xdc_releaseFont(font);
  paint();
  for (int i = 0; i < 5; ++i) {
    const Drawn *d = find("T" + std::to_string(i));
    ASSERT_NE(d, nullptr) << i;
    EXPECT_GE(d->x, i * 80);
    EXPECT_LT(d->x, i * 80 + 80);
    EXPECT_LT(d->y, 30);
  }
  ASSERT_NE(find("Line one"), nullptr);
  EXPECT_GE(find("Line one")->y, 60);
  // The shown title's text in the page pen, the others' in the cell colour: a pixel count
  // of white within the first and the second button.
  auto white = [&](int x) {
    int n = 0;
    for (int y = 0; y < 30; ++y)
      for (int i = x; i < x + 80; ++i) n += pixel(i, y) == 0xFFFFFFFFu;
    return n;
  };
  EXPECT_GT(white(0), 0);
  EXPECT_EQ(white(80), 0);

  // Ten titles: eight in the first row, two in the second at h1 / 2 from the left.
  sections(10);
  paint();
  const Drawn *ninth = find("T8");
  ASSERT_NE(ninth, nullptr);
  EXPECT_LT(ninth->x, 80);
  EXPECT_GE(ninth->y, 30);
  EXPECT_LT(ninth->y, 60);
  ASSERT_NE(find("T9"), nullptr);
  EXPECT_GE(find("T9")->x, 80);
  // A shown section kept without text: the no-data prompt in place of its text.
  app_->stF10Data.titles[0].length = 0;
  paint();
  EXPECT_EQ(find("Line one"), nullptr);
  bool prompt = false;
  for (const Drawn &d : drawn_) prompt |= d.text.substr(0, 8) == "\xCE\xDE\xB4\xCB\xCA\xFD\xBE\xDD";
  EXPECT_TRUE(prompt);
}

}  // namespace
