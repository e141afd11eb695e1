// The input method's view painting into the window system's stack buffer over the memory
// display, with the box's font image and the skin images of the resource root: the skin
// colour, the title's glyphs, the inverted highlight, the arrows by page flag at both widths,
// a skin left out, the font rules, and how many candidates fit a row.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "chn_engine.h"
#include "gif_decoder.h"
#include "graphics_font.h"
#include "image_manager.h"
#include "input_manager_view.h"
#include "sdk_rdfs.h"
#include "window_test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSkin = 0xFFC8DCF0;  // write_area.gif
constexpr int kViewX = 100, kViewY = 200, kViewHeight = 80;

bool dark(uint32_t p) { return ((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60; }
bool light(uint32_t p) { return ((p >> 16) & 0xFF) > 0xF0 && ((p >> 8) & 0xFF) > 0xF0 && (p & 0xFF) > 0xF0; }

class ImeViewTest : public wintest::WindowTest {
 protected:
  void TearDown() override {
    InputManagerView_delete(view_);
    if (started_) {
      graphics_image_finalize();
      graphics_font_finalize();
      sdk_rdfs_exit();
    }
    wintest::WindowTest::TearDown();
  }
  // The window system, the font manager over the box's font image and the image manager, with
  // the skin images in the resource root when `skin` is set.
  void start(bool skin, const std::string &config = "") {
    fs::copy_file(IME_FONT_IMAGE, dir_ / "xfont.dat", fs::copy_options::overwrite_existing);
    fs::create_directories(dir_ / "ui");
    if (skin)
      for (const char *name : {"write_area.gif", "candicate_area.gif", "white_up.gif", "black_up.gif", "white_down.gif",
                               "black_down.gif"})
        fs::copy_file(fs::path(IME_UI_DIR) / name, dir_ / "ui" / name);
    boot("tavrix-font-file = xfont.dat\nzip-ui-path = ui\ndebug-ime-level = 7\n" + config);
    ASSERT_EQ(sdk_rdfs_init(), 0);
    ASSERT_EQ(graphics_font_init(), 1);
    image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
    ASSERT_EQ(graphics_image_init(), 1);
    started_ = true;
    view_ = InputManagerView_new();
    ASSERT_NE(view_, nullptr);
    InputManagerView_loadSkin(view_);
  }
  // Paints the view as the window "InputMethod" of `width` at (kViewX, kViewY).
  void paint(int width, const ImeCandidateRow &row) {
    width_ = width;
    InputManagerView_setRect(view_, kViewX, kViewY, width, kViewHeight);
    InputManagerView_setRows(view_, &row, 1);
    if (!window_) {
      window_ = make("InputMethod", kViewX, kViewY, width, kViewHeight, 0x1528);
      window_->hook = [this](int message, uintptr_t, uintptr_t) {
        return message == XWND_MSG_PAINT ? InputManagerView_paint(view_, window_->window, 0, 0, 0, 0) : -1;
      };
      gfx_window_show(window_->window, XWND_SHOW_SHOW);
    }
    gfx_window_set_rect(window_->window, kViewX, kViewY, width, kViewHeight);
    gfx_window_invalidate_rect(window_->window, 0, 0, width, kViewHeight);
    settle();
  }
  // A pixel of the stack buffer in view coordinates.
  uint32_t at(int x, int y) {
    McSurface *stack = gfx_window_get_stack_surface();
    McSurfaceInfo info{};
    McSurface_getInfo(stack, &info);
    const auto *bytes = static_cast<const uint8_t *>(McSurface_getBuffer(stack));
    return reinterpret_cast<const uint32_t *>(bytes + static_cast<size_t>(kViewY + y) * info.pitch)[kViewX + x];
  }
  int countIn(int x0, int y0, int x1, int y1, bool (*test)(uint32_t)) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += test(at(x, y));
    return n;
  }
  // The view's own font, measured through the font manager.
  struct Font {
    GraphicsFont font{};
    cairo_font_face_t *face = nullptr;
    GraphicsFontMetrics metrics{};
    explicit Font(int size) {
      GraphicsFont_init(&font);
      GraphicsFont_setFamily(&font, "Arial");
      GraphicsFont_setPixelSize(&font, size);
      face = FontManager_createFontFace(&font);
      FontManager_getFontMetrics(&font, &metrics);
    }
    ~Font() { FontManager_releaseFontFace(&font, face); }
    int width(const std::string &ascii) {
      std::vector<uint16_t> units(ascii.begin(), ascii.end());
      return FontManager_measureText(&font, units.data(), static_cast<int>(units.size()));
    }
  };
  static ImeCandidateRow row(const char *title, std::vector<std::string> items, int highlight = -1) {
    ImeCandidateRow r{};
    snprintf(r.title, sizeof r.title, "%s", title);
    r.count = static_cast<int>(items.size());
    for (size_t i = 0; i < items.size(); ++i) snprintf(r.items[i], sizeof r.items[i], "%s", items[i].c_str());
    r.highlight = highlight;
    return r;
  }

  InputManagerView *view_ = nullptr;
  wintest::TestWindow *window_ = nullptr;
  int width_ = 0;
  bool started_ = false;
};

TEST_F(ImeViewTest, TheSkinTitleHighlightAndArrowsAtBothWidths) {
  start(true);
  struct Case {
    int width, fontSize, arrowX, arrowWidth, upTop, upHeight, downTop, titleGap;
  };
  // Arrows: x = W - (10 below 640, else the image's 14) - 5; the up arrow ends 2 above the
  // middle line H / 4 = 20, the down arrow starts 2 below it; 10 x 6 below 640, 14 x 9 from it.
  const Case cases[] = {{320, 14, 305, 10, 12, 6, 22, 28}, {640, 22, 621, 14, 9, 9, 22, 82}};
  for (const Case &c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width));
    ImeCandidateRow r = row("@&", {",", "."}, 0);
    r.previousPage = 0;
    r.nextPage = 1;
    paint(c.width, r);
    InputManagerViewInfo info{};
    InputManagerView_getInfo(view_, &info);
    EXPECT_EQ(info.fontSize, c.fontSize);
    EXPECT_STREQ(info.family, "Arial");

    Font font(c.fontSize);
    const double share = font.metrics.ascent * 0.863636;
    const int baseline = static_cast<int>((kViewHeight / 2 - font.metrics.height) / 2 + share);
    // The write area's colour over the upper half where nothing is drawn.
    EXPECT_EQ(at(c.width / 2 + 40, 1), kSkin);
    EXPECT_EQ(at(c.width - 30, kViewHeight / 2 - 2), kSkin);
    // The title's glyphs in the text colour at (5 + 4, baseline + 4).
    const int title = font.width("@&");
    ASSERT_GT(title, 0);
    EXPECT_GT(countIn(9, baseline + 4 - font.metrics.ascent, 9 + title, baseline + 4, dark), 10);
    EXPECT_EQ(countIn(0, 0, 8, kViewHeight / 2, dark), 0) << "nothing left of the title";
    // The highlighted first item: a text-colour box from 2 left of its text, light glyphs in it.
    const int item = 5 + title + c.titleGap + font.width("1.") + (c.width <= 560 ? 4 : 8);
    const int boxTop = static_cast<int>(baseline - share - 2);
    EXPECT_TRUE(dark(at(item - 1, boxTop + 2)));
    EXPECT_TRUE(dark(at(item + font.width(",") + 1, baseline)));
    EXPECT_FALSE(dark(at(item - 4, boxTop + 2))) << "the box starts 2 pixels left of the text";
    // The white up arrow (no page before) and the black down arrow (a page after): the
    // triangles' middle columns, near their bases.
    const int middle = c.arrowX + c.arrowWidth / 2;
    EXPECT_TRUE(light(at(middle, c.upTop + c.upHeight - 2)));
    EXPECT_TRUE(dark(at(middle, c.downTop + 1)));
    EXPECT_EQ(countIn(c.arrowX, c.upTop, c.arrowX + c.arrowWidth, c.upTop + c.upHeight, dark), 0);
    EXPECT_EQ(countIn(c.arrowX, c.downTop, c.arrowX + c.arrowWidth, c.downTop + c.upHeight, light), 0);
    EXPECT_EQ(at(c.arrowX + c.arrowWidth + 1, c.upTop + 1), kSkin) << "nothing right of the arrows";

    // The flags swapped swap the images.
    r.previousPage = 1;
    r.nextPage = 0;
    paint(c.width, r);
    EXPECT_TRUE(dark(at(middle, c.upTop + c.upHeight - 2)));
    EXPECT_TRUE(light(at(middle, c.downTop + 1)));
  }
}

TEST_F(ImeViewTest, TheTenthItemIsLabelledZero) {
  start(true);
  // Ten items without text: only their labels are drawn, each followed by 8 pixels at 640.
  paint(640, row("", std::vector<std::string>(10, "")));
  Font font(22);
  int x = 5;
  for (int i = 1; i < 10; ++i) x += font.width(std::to_string(i) + ".") + 8;
  const int zero = font.width("0."), ten = font.width("10.");
  ASSERT_LT(zero + 2, ten);
  EXPECT_GT(countIn(x, 0, x + zero, kViewHeight / 2, dark), 5) << "the tenth label is drawn";
  EXPECT_EQ(countIn(x + zero + 1, 0, x + ten + 12, kViewHeight / 2, dark), 0) << "it is \"0.\", not \"10.\"";
}

TEST_F(ImeViewTest, ASkinLeftOutShowsTheBackgroundAndTheDefaultArrows) {
  start(false, "ime-font-name = heiti\n");
  InputManagerViewInfo info{};
  InputManagerView_getInfo(view_, &info);
  for (int loaded : info.skinLoaded) EXPECT_EQ(loaded, 0);
  EXPECT_EQ(info.upArrow.x, 620);
  EXPECT_EQ(info.upArrow.y, 5);
  EXPECT_EQ(info.upArrow.width, 10);
  EXPECT_EQ(info.downArrow.x, 620);
  EXPECT_EQ(info.downArrow.y, 20);
  EXPECT_EQ(info.downArrow.height, 10);
  ImeCandidateRow r = row("123", {});
  r.nextPage = 1;
  paint(640, r);
  EXPECT_EQ(at(400, 2), 0xFFFFFFFFu) << "the background colour, white";
  EXPECT_EQ(at(630, 25), 0xFFFFFFFFu) << "no arrow drawn without its image";
  InputManagerView_getInfo(view_, &info);
  EXPECT_EQ(info.fontSize, 22);
  EXPECT_STREQ(info.family, "Copperplate Gothic Bold") << "the heiti rule holds after the size change";
}

TEST_F(ImeViewTest, CandidatesFitTheRowForwardAndBackward) {
  start(true);
  std::vector<std::string> items;
  for (int i = 0; i < 16; ++i) items.push_back("candidate" + std::to_string(i * 7));
  const ImeCandidateRow r = row("", items);
  for (int width : {320, 640}) {
    SCOPED_TRACE("width " + std::to_string(width));
    InputManagerView_setRect(view_, 0, 0, width, kViewHeight);
    Font font(width < 640 ? 14 : 22);
    InputManagerViewInfo info{};
    InputManagerView_getInfo(view_, &info);
    const double limit = width - info.downArrow.width - 40;
    auto expected = [&](bool forward) {
      double total = 0;
      int n = 0;
      for (int k = 0; k < 16; ++k) {
        const int i = forward ? k : 15 - k;
        total += font.width(std::to_string(forward ? i + 1 : i) + "." + items[static_cast<size_t>(i)]) + 8;
        if (total >= limit) break;
        ++n;
      }
      return n;
    };
    const int forward = InputManagerView_fitCandidates(&r, 1, view_);
    EXPECT_EQ(forward, expected(true));
    EXPECT_GT(forward, 0);
    EXPECT_LT(forward, 16) << "the row is too narrow for all of them";
    EXPECT_EQ(InputManagerView_fitCandidates(&r, 0, view_), expected(false));
  }
}

// The keyboard engine's phrase pages fitted by the view at 320 and 640 pixels: three pages forward and
// three back show the same pages, and the narrow view's pages are the smaller.
TEST_F(ImeViewTest, EnginePagesFitTheViewAndStepBackToTheSamePages) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  struct Fitting {
    InputManagerView *view;
    std::vector<std::string> page;
  };
  auto ignore = [](void *, const char (*)[CHN_ROW_STRING], int count, int, int) { return count; };
  auto fit = [](void *owner, const char (*strings)[CHN_ROW_STRING], int count, int, int flags) {
    auto *f = static_cast<Fitting *>(owner);
    ImeCandidateRow row{};
    row.count = std::min(count, IME_ROW_ITEMS);
    for (int i = 0; i < row.count; ++i) snprintf(row.items[i], sizeof row.items[i], "%s", strings[i]);
    f->page.assign(strings, strings + count);
    return InputManagerView_fitCandidates(&row, (flags & CHN_ROW_FORWARD) != 0, f->view);
  };
  std::vector<size_t> firstPage;
  for (int width : {320, 640}) {
    SCOPED_TRACE(width);
    InputManagerView_setRect(view_, kViewX, kViewY, width, kViewHeight);
    Fitting f{view_, {}};
    ChnEngine *e = ChnEngine_new(nullptr);
    ASSERT_NE(e, nullptr);
    ChnEngine_setCallbacks(e, &f, ignore, fit);
    auto key = [&](int code) {
      uint16_t codes[CHN_COMMIT_MAX];
      if (ChnEngine_key(e, code, codes) > 0) ChnEngine_refresh(e);
    };
    // Two-hanzi phrases of shi and a syllable beginning with j: many pages.
    for (char c : std::string("shi0j")) key(c == '0' ? IME_KEY_DIGIT0 : IME_KEY_LETTER_A + (c - 'a'));
    key(IME_KEY_COMMIT);
    std::vector<std::vector<std::string>> pages{f.page};
    for (int i = 0; i < 3; ++i) {
      key(IME_KEY_NEXT_PAGE);
      pages.push_back(f.page);
    }
    for (int i = 2; i >= 0; --i) {
      key(IME_KEY_PREVIOUS_PAGE);
      EXPECT_EQ(f.page, pages[static_cast<size_t>(i)]) << "page " << i;
    }
    for (const auto &p : pages) EXPECT_FALSE(p.empty());
    firstPage.push_back(pages[0].size());
    ChnEngine_delete(e);
  }
  EXPECT_LT(firstPage[0], firstPage[1]) << "fewer fit at 320 pixels";
  EXPECT_LE(firstPage[1], 10u);
}

}  // namespace
