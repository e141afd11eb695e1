// The text area on a real drawing context: lines and their cuts, the layout run once, paging
// clamped at both ends, horizontal paging by the widest line, the selection following pages
// and scrolling when it reaches the first shown line, and the shown lines drawn in the view.
#include "stock_test_env.h"
#include "stock_text_area.h"

namespace {

using stocktest::DrawTest;

class TextAreaTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    font_ = xdc_createFont("DejaVu Sans", 16);
    ASSERT_NE(font_, nullptr);
    xdc_selectFont(dc_, font_);
    int w = 0;
    ASSERT_EQ(xdc_getStringSize(dc_, &w, &lineHeight_, "x", 1), 0);
  }
  // Nine lines "line 0" .. "line 8" in a view of four lines.
  void nineLines(TextArea *area) {
    text_.clear();
    for (int i = 0; i < 9; ++i) text_ += "line " + std::to_string(i) + "\n";
    TextArea_reset(area);
    ASSERT_EQ(TextArea_SetView(area, 10, 20, 300, 4 * lineHeight_ + 10 + 1, text_.c_str(), static_cast<int>(text_.size())), 0);
  }
  static std::array<int, 2> shown(const TextArea &a) { return {a.firstLine, a.endLine}; }

  StockFontImpl *font_ = nullptr;  // released with the context
  int lineHeight_ = 0;
  std::string text_;
};

TEST_F(TextAreaTest, LinesAndTheirCuts) {
  struct Case {
    const char *name;
    std::string text;
    int length;
    std::vector<std::string> lines;
  } cases[] = {
      {"no newline", "one line only", 13, {"one line only"}},
      {"final newline adds no line", "a\nb\n", 4, {"a", "b"}},
      {"empty lines count", "a\n\nb", 4, {"a", "", "b"}},
      {"cut at the length", "l0\nl1\nl2", 4, {"l0", "l"}},
      {"length beyond the terminator", std::string("ab\0cd\nef", 8), 8, {"ab"}},
      {"empty", "", 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TextArea area{};
    ASSERT_EQ(TextArea_SetView(&area, 0, 0, 200, 200, c.text.data(), c.length), 0);
    ASSERT_EQ(TextArea_layout(&area, dc_), 0);
    EXPECT_EQ(area.lineCount, static_cast<int>(c.lines.size()));
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const char *start = nullptr;
      int length = -1;
      ASSERT_EQ(TextArea_getLine(&area, static_cast<int>(i), &start, &length), 0);
      EXPECT_EQ(std::string(start, length), c.lines[i]);
    }
    EXPECT_EQ(TextArea_getLine(&area, static_cast<int>(c.lines.size()), nullptr, nullptr), -1);
  }
}

TEST_F(TextAreaTest, LayoutOnceAndTheViewRectangle) {
  TextArea area{};
  nineLines(&area);
  EXPECT_EQ((std::array<int, 4>{area.x, area.y, area.width, area.height}),
            (std::array<int, 4>{15, 25, 290, 4 * lineHeight_ + 1}));
  ASSERT_EQ(TextArea_layout(&area, dc_), 0);
  EXPECT_EQ(area.lineCount, 9);
  EXPECT_EQ(area.pageLines, 4);
  EXPECT_EQ(area.lineHeight, lineHeight_);
  int w = 0, h = 0;
  xdc_getStringSize(dc_, &w, &h, "line 0", 6);
  EXPECT_EQ(area.textWidth, w + 1280);
  EXPECT_EQ(shown(area), (std::array<int, 2>{0, 4}));
  EXPECT_EQ(TextArea_layout(&area, dc_), -1);
  EXPECT_EQ(TextArea_SetView(&area, 0, 0, 100, 100, "x", 1), -1) << "refused until the owner resets it";
  EXPECT_EQ(area.text, text_.c_str());
  TextArea_reset(&area);
  EXPECT_EQ(TextArea_SetView(&area, 0, 0, 100, 100, "x", 1), 0);
  EXPECT_EQ(TextArea_SetView(nullptr, 0, 0, 1, 1, "x", 1), -1);
  EXPECT_EQ(TextArea_layout(nullptr, dc_), -1);
}

TEST_F(TextAreaTest, PagingClampsAtBothEnds) {
  TextArea area{};
  nineLines(&area);
  ASSERT_EQ(TextArea_layout(&area, dc_), 0);
  EXPECT_EQ(TextArea_pageUp(&area), -1) << "already at the top";
  const std::array<int, 2> down[] = {{2, 6}, {4, 8}, {5, 9}};  // the last step clamps to the last full page
  for (const auto &expected : down) {
    ASSERT_EQ(TextArea_pageDown(&area), 0);
    EXPECT_EQ(shown(area), expected);
  }
  EXPECT_EQ(TextArea_pageDown(&area), -1);
  const std::array<int, 2> up[] = {{3, 7}, {1, 5}, {0, 4}};  // the last step clamps to the first page
  for (const auto &expected : up) {
    ASSERT_EQ(TextArea_pageUp(&area), 0);
    EXPECT_EQ(shown(area), expected);
  }
  EXPECT_EQ(TextArea_pageUp(&area), -1);

  // A text that fits its view does not page.
  TextArea small{};
  ASSERT_EQ(TextArea_SetView(&small, 0, 0, 300, 200, "a\nb", 3), 0);
  ASSERT_EQ(TextArea_layout(&small, dc_), 0);
  EXPECT_EQ(TextArea_pageDown(&small), -1);
  EXPECT_EQ(TextArea_pageUp(&small), -1);
}

TEST_F(TextAreaTest, HorizontalPagingByTheWidestLine) {
  const std::string line(60, 'W');  // one line without "\n"
  TextArea area{};
  ASSERT_EQ(TextArea_SetView(&area, 0, 0, 210, 100, line.c_str(), static_cast<int>(line.size())), 0);
  ASSERT_EQ(TextArea_layout(&area, dc_), 0);
  ASSERT_EQ(area.lineCount, 1);
  const int w = area.width;  // 200
  EXPECT_EQ(TextArea_pageLeft(&area), -1) << "already at the left edge";
  int steps = 0;
  while (TextArea_pageRight(&area) == 0) {
    ++steps;
    ASSERT_GE(area.offset, w - area.textWidth);
    ASSERT_LT(steps, 1000);
  }
  EXPECT_EQ(area.offset, w - area.textWidth) << "the last step stops at the text's right end";
  EXPECT_EQ(steps, (area.textWidth - w + w / 2 - 1) / (w / 2));
  while (TextArea_pageLeft(&area) == 0) ASSERT_LE(area.offset, 0);
  EXPECT_EQ(area.offset, 0);
}

TEST_F(TextAreaTest, SelectionFollowsPagesAndScrollsAtTheFirstShownLine) {
  TextArea area{};
  nineLines(&area);
  EXPECT_EQ(TextArea_selectNext(&area), -1) << "not in selection mode";
  EXPECT_EQ(TextArea_getSelected(&area), -1);
  TextArea_setSelectMode(&area, 1);
  ASSERT_EQ(TextArea_layout(&area, dc_), 0);
  EXPECT_EQ(TextArea_getSelected(&area), 0);
  EXPECT_EQ(TextArea_selectPrev(&area), -1) << "at line 0";

  ASSERT_EQ(TextArea_pageDown(&area), 0);
  ASSERT_EQ(TextArea_pageDown(&area), 0);
  EXPECT_EQ(shown(area), (std::array<int, 2>{4, 8}));
  EXPECT_EQ(TextArea_getSelected(&area), 4) << "the selection moved with the page";

  ASSERT_EQ(TextArea_selectNext(&area), 0);
  EXPECT_EQ(TextArea_getSelected(&area), 5);
  EXPECT_EQ(shown(area), (std::array<int, 2>{4, 8}));
  // Back onto the first shown line (not line 0): half a page up, the selection stays.
  ASSERT_EQ(TextArea_selectPrev(&area), 0);
  EXPECT_EQ(TextArea_getSelected(&area), 4);
  EXPECT_EQ(shown(area), (std::array<int, 2>{2, 6}));
  // Past the last shown line: half a page down.
  ASSERT_EQ(TextArea_selectNext(&area), 0);
  ASSERT_EQ(TextArea_selectNext(&area), 0);
  EXPECT_EQ(TextArea_getSelected(&area), 6);
  EXPECT_EQ(shown(area), (std::array<int, 2>{4, 8}));
  EXPECT_EQ(area.flags & TEXTAREA_SELECT_MOVING, 0);
  while (TextArea_selectNext(&area) == 0) {
  }
  EXPECT_EQ(TextArea_getSelected(&area), 8);
  EXPECT_EQ(shown(area), (std::array<int, 2>{5, 9}));
}

TEST_F(TextAreaTest, DrawsTheShownLinesInsideTheView) {
  TextArea area{};
  nineLines(&area);
  TextArea_setSelectMode(&area, 1);
  StockColorScheme scheme{};
  scheme.words[2] = 0xFF0000FF;
  uint32_t pen = 0xFFFFFFFF;
  xdc_swapColor(dc_, &pen);
  EXPECT_EQ(TextArea_draw(&area, dc_, nullptr), -1);
  ASSERT_EQ(TextArea_draw(&area, dc_, &scheme), 0);  // lays out on first draw
  EXPECT_EQ(area.flags & TEXTAREA_LAID_OUT, TEXTAREA_LAID_OUT);
  const auto box = ink();
  EXPECT_GE(box[0], area.x);
  EXPECT_GE(box[1], area.y);
  EXPECT_LE(box[2], area.x + area.width);
  EXPECT_LE(box[3], area.y + area.height);
  EXPECT_EQ(pixel(area.x + area.width - 1, area.y), 0xFF0000FFu) << "the selected row";
  EXPECT_EQ(pixel(area.x + area.width - 1, area.y + lineHeight_), 0u);
  // Each shown line has ink in its row; the clip is back to the whole page.
  for (int line = 0; line < 4; ++line)
    EXPECT_GE(ink(area.x, area.y + line * lineHeight_, area.x + 100, area.y + (line + 1) * lineHeight_)[0], 0) << line;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  xdc_getClip(dc_, &x1, &y1, &x2, &y2);
  EXPECT_EQ((std::array<int, 4>{x1, y1, x2, y2}), (std::array<int, 4>{0, 0, 640, 526}));
}

}  // namespace
