// The input manager through the real window manager over the memory display: the mode cycle,
// the english and symbol keys with the text the edit window receives, password fields, keys
// left to the page, and the window's placement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configure.h"
#include "input_manager.h"
#include "window_test_env.h"

namespace {

using wintest::TestWindow;

constexpr int kSwitch = 0x1013;
constexpr int kNumpad = 96;

InputManagerConfig config(const char *modes = nullptr, uint32_t flags = 0, int switchSymbol = 0) {
  return InputManagerConfig{modes, nullptr, nullptr, nullptr, 0, switchSymbol, flags};
}

class InputManagerTest : public wintest::WindowTest {
 protected:
  void SetUp() override {
    wintest::WindowTest::SetUp();
    boot();
    edit_ = make("edit", 0, 0, 1280, 720, wintest::kViewStyle);
    edit_->hook = [this](int message, uintptr_t p1, uintptr_t) {
      if (message == XWND_MSG_KEYDOWN) pageGotKey_ = true;
      if (message != IME_MSG_TEXT) return -1;
      for (const auto *u = reinterpret_cast<const uint16_t *>(p1); *u; ++u) typed_ += static_cast<char16_t>(*u);
      return 2;
    };
  }
  void TearDown() override {
    InputManager_delete(manager_);
    wintest::WindowTest::TearDown();
  }
  // A manager with the configuration, told of the edit window and of a focused field.
  void open(const InputManagerConfig &c, int status = 1) {
    manager_ = InputManager_newWithConfig(&c);
    ASSERT_NE(manager_, nullptr);
    ASSERT_NE(state().window, nullptr);
    EXPECT_EQ(InputManager_windowProc(manager_, 1, reinterpret_cast<uintptr_t>(edit_->window), 0), 1);
    EXPECT_EQ(state().editWindow, edit_->window);
    EXPECT_EQ(InputManager_windowProc(manager_, IME_MSG_EDITING, static_cast<uintptr_t>(status), 0), 2);
  }
  // A key-down from the remote routed by the window manager: 2 when the input method consumed
  // it, 1 when it reached the page's window below.
  int key(int code) {
    pageGotKey_ = false;
    window_manager_lock();
    WindowManager_procInputEvent(wm(), wm()->root, XWND_MSG_KEYDOWN, static_cast<uintptr_t>(code), 0);
    window_manager_unlock();
    return pageGotKey_ ? 1 : 2;
  }
  InputManagerState state() {
    InputManagerState s{};
    InputManager_getState(manager_, &s);
    return s;
  }
  std::u16string take() {
    std::u16string t;
    t.swap(typed_);
    return t;
  }

  TestWindow *edit_ = nullptr;
  InputManager *manager_ = nullptr;
  std::u16string typed_;
  bool pageGotKey_ = false;
};

TEST_F(InputManagerTest, TheSwitchKeyCyclesThroughTheModes) {
  struct Case {
    const char *what;
    InputManagerConfig config;
    std::vector<int> modes;  // the mode after each press; kClosed: closed
  };
  constexpr int kClosed = -1;
  const Case cases[] = {
      {"default list", config(), {4, 3, 5, 8, 4}},
      {"closeSwitchIme: the press after pinyin closes", config(nullptr, IME_CLOSE_SWITCH_IME),
       {4, 3, 5, 8, kClosed, 4}},
      {"useDbcSbcCase: the list ends before symbol", config(nullptr, IME_USE_DBC_SBC_CASE, 0x71),
       {4, 3, 4}},
      {"useDbcSbcCase without a quick symbol key is turned off",
       config(nullptr, IME_USE_DBC_SBC_CASE), {4, 3, 5, 8}},
      // Unknown and empty names keep their place with mode 0: shown, nothing in it.
      {"a list of its own with unknown names", config("english;foo;;number"), {3, 0, 0, 4, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    open(c.config);
    for (int expected : c.modes) {
      EXPECT_EQ(key(kSwitch), 2) << "the switch key is consumed";
      const InputManagerState s = state();
      if (expected == kClosed) {
        EXPECT_FALSE(s.flags & IME_STATE_SHOWN);
        GfxWindowInfo info{};
        gfx_window_get_info(s.window, &info);
        EXPECT_TRUE(info.hidden) << "closed: the window goes";
      } else {
        EXPECT_EQ(s.mode, expected);
        EXPECT_TRUE(s.flags & IME_STATE_SHOWN);
      }
    }
    InputManager_delete(manager_);
    manager_ = nullptr;
  }
}

TEST_F(InputManagerTest, EnglishAndNumberKeysSendTheirText) {
  open(config("english;number"));
  ASSERT_EQ(key(kSwitch), 2);
  ASSERT_EQ(state().mode, IME_MODE_ENGLISH);
  struct Case {
    std::vector<int> keys;
    std::u16string sent;
  };
  const Case english[] = {
      {{kNumpad + 2, kNumpad + 3}, u"c"},
      {{kNumpad + 2, kNumpad + 7}, u"2"},
      {{kNumpad + 1}, u"1"},
      {{kNumpad + 9, 39, 39, 41}, u"y"},        // right twice, then select
      {{kNumpad + 7, 8, kNumpad + 4}, u""},     // back closes the group; 4 opens ghi
      {{kNumpad + 1}, u"g"},
      {{'5'}, u""},                              // a digit key while shown is number-pad 5: jkl opens
      {{kNumpad + 6}, u"L"},
  };
  for (const Case &c : english) {
    for (int k : c.keys) EXPECT_EQ(key(k), 2) << k;
    EXPECT_EQ(take(), c.sent);
  }
  EXPECT_EQ(key(kNumpad), 2) << "number-pad 0 with no group open sends a blank";
  EXPECT_EQ(take(), u" ");
  EXPECT_EQ(key(40), 1) << "down is the page's";
  ASSERT_EQ(key(kSwitch), 2);
  ASSERT_EQ(state().mode, IME_MODE_NUMBER);
  for (int d = 0; d < 10; ++d) EXPECT_EQ(key(kNumpad + d), 2);
  EXPECT_EQ(take(), u"0123456789");
  EXPECT_EQ(key('A'), 1);
  EXPECT_EQ(key(27), 2) << "escape closes";
  EXPECT_FALSE(state().flags & IME_STATE_SHOWN);
  EXPECT_EQ(key(kNumpad + 1), 1) << "hidden: keys go to the page";
  EXPECT_EQ(take(), u"");
}

// Pinyin mode over the keyboard engine: the spelling and candidate rows, Chinese text to the
// edit window, the association, keys left to the page and the switch key's reset.
TEST_F(InputManagerTest, PinyinKeysTypeChineseThroughTheEngine) {
  open(config("pinyin;english"));
  ASSERT_EQ(key(kSwitch), 2);
  ASSERT_EQ(state().mode, IME_MODE_PINYIN);
  EXPECT_EQ(key(13), 1) << "Enter with nothing typed is the page's";
  for (int k : {'Z', 'H', 'O', 'N', 'G'}) EXPECT_EQ(key(k), 2) << k;
  InputManagerState s = state();
  EXPECT_GT(s.row.count, 0);
  EXPECT_EQ(s.row.numbered, 0);
  EXPECT_EQ(key(13), 2);
  EXPECT_EQ(state().row.numbered, 1) << "selecting: the row takes digits";
  EXPECT_EQ(key(13), 2);
  EXPECT_EQ(take(), u"\u4e2d");
  // The association: moved once, number-pad 1 picks the first character that follows.
  EXPECT_EQ(key(39), 2);
  EXPECT_EQ(state().row.numbered, 1);
  EXPECT_EQ(key(kNumpad + 1), 2);
  EXPECT_EQ(take().size(), 1u);
  // A letter starts a new spelling; zhong, separator, guo gives the phrase.
  for (int k : std::vector<int>{'Z', 'H', 'O', 'N', 'G', kNumpad, 'G', 'U', 'O', 13, 13}) EXPECT_EQ(key(k), 2) << k;
  EXPECT_EQ(take(), u"\u4e2d\u56fd");
  // Number-pad 1 with nothing typed sends "1"; the switch key drops a spelling.
  EXPECT_EQ(key(kNumpad + 1), 2);
  EXPECT_EQ(take(), u"1");
  for (int k : {'Z', 'H'}) key(k);
  ASSERT_EQ(key(kSwitch), 2);
  ASSERT_EQ(key(kSwitch), 2);
  ASSERT_EQ(state().mode, IME_MODE_PINYIN);
  EXPECT_EQ(state().row.count, 0);
  EXPECT_EQ(key(13), 1);
}

TEST_F(InputManagerTest, TheSymbolModePagesThroughItsTable) {
  open(config("symbol"));
  ASSERT_EQ(key(kSwitch), 2);
  ASSERT_EQ(state().mode, IME_MODE_SYMBOL);
  InputManagerState s = state();
  EXPECT_EQ(s.row.count, 10);
  EXPECT_EQ(s.row.pages, 4) << "35 entries, 10 a page";
  EXPECT_EQ(key(kNumpad), 2);
  EXPECT_EQ(take(), u" ") << "number-pad 0: the tenth entry";
  EXPECT_EQ(key(kNumpad + 2), 2);
  EXPECT_EQ(take(), u"\u3002") << "the second: the full-width full stop";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(key(40), 2);
  s = state();
  EXPECT_EQ(s.row.page, 3);
  EXPECT_EQ(s.row.count, 5) << "the fourth page holds five";
  EXPECT_EQ(key(40), 1) << "no page after the last";
  EXPECT_EQ(key(kNumpad + 6), 2);
  EXPECT_EQ(take(), u"") << "no sixth entry on the last page";
  EXPECT_EQ(key(kNumpad + 5), 2);
  EXPECT_EQ(take(), u"'");
  EXPECT_EQ(key(39), 2);
  EXPECT_EQ(key(41), 2);
  EXPECT_EQ(take(), u"%") << "select sends the highlighted entry";
  EXPECT_EQ(key(37), 2);
  EXPECT_EQ(key(37), 2);
  EXPECT_EQ(state().row.page, 2) << "left from the first item goes to the page before";
}

// The configured symbol strings of mode 5: the full-width part (UTF-8, converted) and the
// half-width part split at ";1;", built-in parts where one is missing, at most 63 entries.
TEST_F(InputManagerTest, ConfiguredSymbolTables) {
  struct Case {
    const char *what;
    const char *dsbc;
    int entries, pageSize;
    std::u16string first, last;
  };
  const std::string long200(200, 'z');
  const Case cases[] = {
      {"a half-width part alone", "abc", 8 + 3, 10, u"\uff0c", u"c"},
      {"both parts", "\xEF\xBC\x81\xE3\x80\x82;1;xy", 4, 4, u"\uff01", u"y"},
      {"only the separator: both built in", ";1;", 35, 10, u"\uff0c", u"'"},
      {"200 half-width bytes: cut to 63 in all", long200.c_str(), 63, 10, u"\uff0c", u"z"},
      {"a full-width part alone", "\xE3\x80\x82\xE3\x80\x81", 2 + 27, 8, u"\u3002", u"'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    InputManagerConfig cfg = config("symbol");
    cfg.dsbcSymbol = c.dsbc;
    open(cfg);
    ASSERT_EQ(key(kSwitch), 2);
    const InputManagerState s = state();
    EXPECT_EQ(s.row.count, c.pageSize);
    EXPECT_EQ(s.row.pages, (c.entries + c.pageSize - 1) / c.pageSize);
    EXPECT_EQ(key(kNumpad + 1), 2);
    EXPECT_EQ(take(), c.first);
    for (int p = 1; p < s.row.pages; ++p) EXPECT_EQ(key(40), 2);
    const int onLast = c.entries - (s.row.pages - 1) * c.pageSize;
    EXPECT_EQ(key(onLast == 10 ? kNumpad : kNumpad + onLast), 2);
    EXPECT_EQ(take(), c.last);
    InputManager_delete(manager_);
    manager_ = nullptr;
  }
}

// With useDbcSbcCase the quick symbol key opens the full-width table of english (mode 6) for
// one pick, and number-pad 0 sends a blank.
TEST_F(InputManagerTest, TheQuickSymbolKeyOpensATemporaryTable) {
  InputManagerConfig cfg = config("english", IME_USE_DBC_SBC_CASE, 0x71);
  cfg.dbcSymbol = "@#";
  open(cfg);
  ASSERT_EQ(key(kSwitch), 2);
  ASSERT_EQ(state().mode, IME_MODE_ENGLISH);
  EXPECT_EQ(key(0x71), 2);
  EXPECT_EQ(state().mode, IME_MODE_DBC_SYMBOL);
  EXPECT_EQ(key(kNumpad + 2), 2);
  EXPECT_EQ(take(), u"#");
  EXPECT_EQ(state().mode, IME_MODE_ENGLISH) << "one pick ends the temporary table";
  EXPECT_EQ(key(kNumpad), 2);
  EXPECT_EQ(take(), u" ");
}

TEST_F(InputManagerTest, PasswordFieldsAndFieldsLosingFocus) {
  open(config(), 2);
  EXPECT_FALSE(state().flags & IME_STATE_ENABLED) << "a password field without inPasswordShow";
  EXPECT_EQ(key(kSwitch), 1) << "the switch key goes to the page";
  InputManager_delete(manager_);
  manager_ = nullptr;
  open(config(nullptr, IME_IN_PASSWORD_SHOW), 2);
  EXPECT_TRUE(state().flags & IME_STATE_ENABLED);
  ASSERT_EQ(key(kSwitch), 2);
  EXPECT_EQ(key(kNumpad + 4), 2);
  EXPECT_EQ(take(), u"4");
  // The field loses the focus: hidden but opened; the next field shows it again.
  InputManager_windowProc(manager_, IME_MSG_EDITING, 0, 0);
  EXPECT_EQ(state().flags & (IME_STATE_SHOWN | IME_STATE_ENABLED), 0u);
  EXPECT_TRUE(state().flags & IME_STATE_OPENED);
  InputManager_windowProc(manager_, IME_MSG_EDITING, 1, 0);
  EXPECT_TRUE(state().flags & IME_STATE_SHOWN);
  EXPECT_EQ(state().mode, IME_MODE_NUMBER);
}

// The web view announces its window with the posted manager command 1: the window manager
// hands it to the input method's window, which answers with its own window (0x801A).
TEST_F(InputManagerTest, TheEditWindowIsLearntFromTheManagerCommand) {
  manager_ = InputManager_newWithConfig(nullptr);
  ASSERT_NE(manager_, nullptr);
  calls_.clear();
  ASSERT_EQ(gfx_window_post_message(nullptr, XWND_MSG_MANAGER, 1, reinterpret_cast<uintptr_t>(edit_->window)), 0);
  repaint();
  EXPECT_EQ(state().editWindow, edit_->window);
  repaint();
  const std::vector<wintest::Call> answers = [&] {
    std::vector<wintest::Call> out;
    for (const auto &c : calls_)
      if (c.window == "edit" && c.message == IME_MSG_INPUT_WINDOW) out.push_back(c);
    return out;
  }();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].p1, reinterpret_cast<uintptr_t>(state().window));
}

TEST_F(InputManagerTest, TextNeedsAnEditWindow) {
  manager_ = InputManager_newWithConfig(nullptr);
  ASSERT_NE(manager_, nullptr);
  EXPECT_EQ(InputManager_SendInt(manager_, '1'), -1);
  EXPECT_EQ(InputManager_sendText(manager_, "\xD6\xD0"), -1);
  InputManager_windowProc(manager_, 1, reinterpret_cast<uintptr_t>(edit_->window), 0);
  EXPECT_EQ(InputManager_sendText(manager_, "\xD6\xD0\xB9\xFA"), 1);
  const uint16_t codes[] = {0xD6D0, 0xB9FA};
  EXPECT_EQ(InputManager_sendCodes(manager_, codes, 2), 1);
  EXPECT_EQ(take(), u"中国中国");
}

// Placement on the 1280 x 720 screen of the memory display, computed from the rules: the area
// width H, the field's x1..x2 (here the window's own width from the caret), the height.
TEST_F(InputManagerTest, TheWindowGoesBelowOrAboveTheField) {
  open(config());
  int sx = 0, sy = 0, sw = 0, sh = 0;
  gfx_window_get_rect(nullptr, &sx, &sy, &sw, &sh);
  ASSERT_GT(sw, 640);
  struct Case {
    const char *what;
    int x, y;           // the caret message
    int ex, ey, ew, eh; // the window afterwards
  };
  const int H = sw;
  const Case cases[] = {
      // x1 inside: width min(640, H / 2) = 640, x = x1 + left, y below the field.
      {"inside the area", 100, 200, 100, 205, 640, 80},
      // x2 beyond the right edge, x1 + H - x2 > 0: min(l, H / 2) wide, centred.
      {"near the right edge", 1000, 250, (H - 640) / 2, 255, 640, 80},
      // at the left edge, x2 inside: width l, x = left + 10.
      {"at the left edge", 0, 300, 10, 305, 640, 80},
      // near the bottom: above the field by half the height and 35.
      {"near the bottom", 100, 700, 100, 700 - 40 - 35, 640, 80},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(InputManager_windowProc(manager_, IME_MSG_CARET, static_cast<uintptr_t>(c.x), static_cast<uintptr_t>(c.y)), 2);
    const InputManagerState s = state();
    EXPECT_EQ(s.x, c.ex);
    EXPECT_EQ(s.y, c.ey);
    EXPECT_EQ(s.width, c.ew);
    EXPECT_EQ(s.height, c.eh);
    int wx = 0, wy = 0, ww = 0, wh = 0;
    gfx_window_get_rect(s.window, &wx, &wy, &ww, &wh);
    EXPECT_EQ(wx, c.ex);
    EXPECT_EQ(wy, c.ey);
  }
  const InputManagerState before = state();
  InputManager_windowProc(manager_, IME_MSG_CARET, static_cast<uintptr_t>(before.x), static_cast<uintptr_t>(before.y - 5 + 2));
  EXPECT_EQ(state().y, before.y) << "less than 4 pixels: kept";
  EXPECT_EQ(InputManager_windowProc(manager_, XWND_MSG_STATE, XWND_STATE_RESIZED, (800u << 16) | 100), 1);
  EXPECT_EQ(state().width, 640) << "wider than 720: back to 640 x 80";
  EXPECT_EQ(state().height, 80);
}

}  // namespace
